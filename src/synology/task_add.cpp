// Adding tasks: from one URL, from a list of URLs, and by uploading a torrent file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "synology/core.h"

namespace synods {

namespace {

constexpr const char kTaskCgi[] = "/webapi/DownloadStation/task.cgi";
constexpr const char kBoundary[] = "----TdBoundary98234710293847";
constexpr long kMaxTorrentBytes = 20L * 1024 * 1024;

// How one kind of create request is named, and how long it may wait at least:
// the NAS fetches or parses before it answers.
struct CreateKind {
    const char* name;  // in the refusal message
    const char* what;
    FailureTexts texts;
    int min_timeout_sec;
};

const CreateKind kAddUrl{"Add URL",
                         "add url",
                         {"HTTP add url failed: %s", "Failed to parse add_url JSON response: %s"},
                         15};
const CreateKind kAddTorrent{
    "Add torrent",
    "add torrent",
    {"HTTP add torrent failed: %s", "Failed to parse add_torrent JSON response: %s"},
    30};

// Every operation here starts alike: a fresh error text, an open session and
// a non-empty main argument.
bool begin_operation(const char* text, const char* empty_message) {
    if (!begin_session_call()) return false;
    if (!text || !*text) {
        set_error("%s", empty_message);
        return false;
    }
    return true;
}

int send_create(const CreateKind& kind, const char* content_type, const std::string& body) {
    Exchange ex;
    ex.method = "POST";
    ex.path = kTaskCgi;
    ex.content_type = content_type;
    ex.body = body.data();
    ex.body_len = body.size();
    ex.timeout_sec = std::max(g_timeout_sec, kind.min_timeout_sec);
    Response resp;
    DocPtr doc;
    if (!exchange(ex, kind.texts, kind.what, resp, doc)) return -1;
    int code = 0;
    if (envelope_ok(yyjson_doc_get_root(doc.get()), &code)) return 0;
    set_error("%s failed (code %d: %s)", kind.name, code, syno_error_str(code));
    return code != 0 ? code : -1;
}

// Runs one allocating step; when memory runs out, stores the step's message.
template <class F>
bool allocated(const char* message, F&& step) {
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        set_error("%s", message);
        return false;
    }
}

// The NAS reads the uri field as a comma-separated list of URLs, so a comma
// inside one URL would split it into two wrong tasks. Inside the URL the
// comma goes percent-encoded, which the URL's own server reads the same.
std::string keep_commas(const char* url) {
    std::string out;
    for (const char* p = url; *p; ++p) {
        if (*p == ',') {
            out += "%2C";
        } else {
            out += *p;
        }
    }
    return out;
}

int add_url(const char* url, const char* destination) {
    if (!begin_operation(url, "URL cannot be empty")) return -1;
    std::string body = strformat(
        "api=SYNO.DownloadStation.Task&version=1&method=create&uri=%s&destination=%s&_sid=%s",
        url_encode(keep_commas(url).c_str()).c_str(),
        url_encode(settle_destination(destination)).c_str(), url_encode(g_sid).c_str());
    return send_create(kAddUrl, "application/x-www-form-urlencoded", body);
}

bool is_space_or_line_end(char c) {
    return c == '\r' || c == '\n' || std::isspace(static_cast<unsigned char>(c));
}

int add_urls(const char* urls, const char* destination) {
    if (!begin_operation(urls, "URLs list cannot be empty")) return -1;
    std::string list;
    if (!allocated("Out of memory copying URLs string", [&] { list = urls; })) return -1;
    int added = 0;
    std::size_t pos = 0;
    while (pos < list.size()) {
        if (is_space_or_line_end(list[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = std::min(list.find_first_of("\r\n", pos), list.size());
        std::size_t last = end;
        while (last > pos && is_space_or_line_end(list[last - 1])) --last;
        if (last < list.size()) list[last] = '\0';
        // Through the exported entry, so each attempt leaves its own message.
        if (ds_add_url(&list[pos], destination) == 0) ++added;
        pos = end + 1;
    }
    if (added > 0) return added;
    if (last_error()[0] != '\0') return 0;
    set_error("No valid URLs found in batch");
    return -1;
}

// ---------------------------------------------------------------------------
// Torrent upload.

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// A double quote ends the quoted header value and a line break starts a new
// header or part, so either would let the text forge the upload's structure.
// (A C string cannot hold a NUL, so that case cannot arise here.)
bool breaks_part_header(const char* text) {
    return std::strpbrk(text, "\"\r\n") != nullptr;
}

const char* file_name_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool read_torrent(const char* path, std::string& bytes) {
    FilePtr file(std::fopen(path, "rb"));
    if (!file) {
        set_error("Failed to open torrent file: %s", path);
        return false;
    }
    // A pipe cannot seek, so its size reads as -1.
    long size = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
    if (size < 1 || size > kMaxTorrentBytes) {
        set_error("Invalid torrent file size: %ld", size);
        return false;
    }
    std::fseek(file.get(), 0, SEEK_SET);
    const auto want = static_cast<std::size_t>(size);
    if (!allocated("Out of memory reading torrent file", [&] { bytes.resize(want); })) {
        return false;
    }
    if (std::fread(&bytes[0], 1, want, file.get()) != want) {
        set_error("Failed to read complete torrent file");
        return false;
    }
    return true;
}

std::string form_part(const char* name, const char* value) {
    return strformat("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n", kBoundary,
                     name, value);
}

std::string multipart_preamble(const char* destination, const char* file_name) {
    const std::pair<const char*, const char*> fields[] = {
        {"api", "SYNO.DownloadStation.Task"}, {"version", "1"}, {"method", "create"},
        {"destination", destination},         {"_sid", g_sid},
    };
    std::string preamble;
    for (const auto& field : fields) preamble += form_part(field.first, field.second);
    preamble += strformat(
        "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
        "Content-Type: application/x-bittorrent\r\n\r\n",
        kBoundary, file_name);
    return preamble;
}

int add_torrent(const char* torrent_path, const char* destination) {
    if (!begin_operation(torrent_path, "File path cannot be empty")) return -1;
    const char* file_name = file_name_of(torrent_path);
    const char* folder = settle_destination(destination);
    if (breaks_part_header(file_name)) {
        set_error("Invalid character in torrent file name (double quote or line break)");
        return -1;
    }
    if (breaks_part_header(folder)) {
        set_error("Invalid character in destination (double quote or line break)");
        return -1;
    }
    std::string bytes;
    if (!read_torrent(torrent_path, bytes)) return -1;
    // The boundary is fixed, so a file holding it would end its own part early.
    if (bytes.find(kBoundary) != std::string::npos) {
        set_error("Torrent file contains the upload boundary text %s and cannot be sent",
                  kBoundary);
        return -1;
    }
    std::string body;
    if (!allocated("Out of memory building multipart payload", [&] {
            std::string preamble = multipart_preamble(folder, file_name);
            body.reserve(preamble.size() + bytes.size() + std::strlen(kBoundary) + 8);
            body.append(preamble).append(bytes).append("\r\n--").append(kBoundary).append("--\r\n");
        })) {
        return -1;
    }
    // Only the body is held while the upload waits on the NAS.
    std::string().swap(bytes);
    std::string content_type = std::string("multipart/form-data; boundary=") + kBoundary;
    return send_create(kAddTorrent, content_type.c_str(), body);
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_add_url(const char* url, const char* destination) {
    return guarded(-1, [&] { return add_url(url, destination); });
}

SYNODS_API int ds_add_urls(const char* urls, const char* destination) {
    return guarded(-1, [&] { return add_urls(urls, destination); });
}

SYNODS_API int ds_add_torrent(const char* torrent_path, const char* destination) {
    return guarded(-1, [&] { return add_torrent(torrent_path, destination); });
}
