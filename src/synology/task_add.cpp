// Adding tasks: from one URL, from a list of URLs, and by uploading a torrent file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
    const char* refused;
    Texts texts;
    int min_timeout_sec;
};

const CreateKind kAddUrl{
    "Add URL failed",
    {"add url", "HTTP add url failed: %s", "Failed to parse add_url JSON response: %s"},
    15};
const CreateKind kAddTorrent{
    "Add torrent failed",
    {"add torrent", "HTTP add torrent failed: %s", "Failed to parse add_torrent JSON response: %s"},
    30};

// Every operation here starts alike: a fresh error text, an open session and
// a non-empty main argument.
SessionPtr begin_operation(const char* text, const char* empty_message) {
    SessionPtr s = begin_session_call();
    if (s && (!text || !*text)) {
        set_error(Kind::Argument, "%s", empty_message);
        return nullptr;
    }
    return s;
}

int send_create(const Session& s, const CreateKind& kind, const char* content_type,
                const std::string& body) {
    Call call;
    call.method = "POST";
    call.path = kTaskCgi;
    call.content_type = content_type;
    call.body = &body;
    call.timeout_sec = kind.min_timeout_sec;
    DocPtr doc;
    return request(s, call, kind.texts, kind.refused, doc);
}

// Runs one allocating step; when memory runs out, stores the step's message.
template <class F>
bool allocated(const char* message, F&& step) {
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        set_error(Kind::Memory, "%s", message);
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

int send_url(const Session& s, const char* url, const char* destination) {
    std::string body = strformat(
        "api=SYNO.DownloadStation.Task&version=1&method=create&uri=%s&destination=%s&_sid=%s",
        url_encode(keep_commas(url).c_str()).c_str(),
        url_encode(settle_destination(destination)).c_str(), url_encode(s.sid.c_str()).c_str());
    return send_create(s, kAddUrl, "application/x-www-form-urlencoded", body);
}

int add_url(const char* url, const char* destination) {
    SessionPtr s = begin_operation(url, "URL cannot be empty");
    return s ? send_url(*s, url, destination) : -1;
}

bool is_space_or_line_end(char c) {
    return c == '\r' || c == '\n' || std::isspace(static_cast<unsigned char>(c));
}

// Each entry is added on its own; the error text of a call that added some
// names the last entry that failed.
int add_urls(const char* urls, const char* destination) {
    SessionPtr s = begin_operation(urls, "URLs list cannot be empty");
    if (!s) return -1;
    std::string list;
    if (!allocated("Out of memory copying URLs string", [&] { list = urls; })) return -1;
    int added = 0;
    std::string failed_url, failure;
    Kind failure_kind = Kind::Ok;
    int failure_code = 0;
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
        const char* url = &list[pos];
        clear_error();
        if (send_url(*s, url, destination) == 0) {
            ++added;
        } else {
            failed_url = url;
            failure = last_error();
            failure_kind = last_error_kind();
            failure_code = ds_last_nas_code();
        }
        pos = end + 1;
    }
    clear_error();
    if (failure_kind != Kind::Ok) {
        // When some were added the text says which entry failed.
        const std::string text = added > 0 ? failed_url + ": " + failure : failure;
        if (failure_kind == Kind::Nas) {
            set_nas_error(failure_code, "%s", text.c_str());
        } else {
            set_error(failure_kind, "%s", text.c_str());
        }
        return added;
    }
    if (added > 0) return added;
    set_error(Kind::Argument, "No valid URLs found in batch");
    return -1;
}

// ---------------------------------------------------------------------------
// Torrent upload.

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

struct FdClose {
    int fd;
    ~FdClose() {
        if (fd >= 0) ::close(fd);
    }
};

// Opened without blocking and taken only when it is a regular file, so a
// FIFO or a device cannot hold the call forever.
bool read_torrent(const char* path, std::string& bytes) {
    FdClose file{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        set_error(Kind::Argument, "Failed to open torrent file: %s", path);
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_error(Kind::Argument, "Not a regular file: %s", path);
        return false;
    }
    if (st.st_size < 1 || st.st_size > kMaxTorrentBytes) {
        set_error(Kind::Argument, "Invalid torrent file size: %ld", static_cast<long>(st.st_size));
        return false;
    }
    const auto want = static_cast<std::size_t>(st.st_size);
    if (!allocated("Out of memory reading torrent file", [&] { bytes.resize(want); })) {
        return false;
    }
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(file.fd, &bytes[got], want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != want) {
        set_error(Kind::Argument, "Failed to read complete torrent file");
        return false;
    }
    return true;
}

std::string form_part(const char* name, const char* value) {
    return strformat("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n", kBoundary,
                     name, value);
}

std::string multipart_preamble(const Session& s, const char* destination, const char* file_name) {
    const std::pair<const char*, const char*> fields[] = {
        {"api", "SYNO.DownloadStation.Task"}, {"version", "1"},        {"method", "create"},
        {"destination", destination},         {"_sid", s.sid.c_str()},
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
    SessionPtr s = begin_operation(torrent_path, "File path cannot be empty");
    if (!s) return -1;
    const char* file_name = file_name_of(torrent_path);
    const char* folder = settle_destination(destination);
    if (breaks_part_header(file_name)) {
        set_error(Kind::Argument,
                  "Invalid character in torrent file name (double quote or line break)");
        return -1;
    }
    if (breaks_part_header(folder)) {
        set_error(Kind::Argument, "Invalid character in destination (double quote or line break)");
        return -1;
    }
    std::string bytes;
    if (!read_torrent(torrent_path, bytes)) return -1;
    // The boundary is fixed, so a file holding it would end its own part early.
    if (bytes.find(kBoundary) != std::string::npos) {
        set_error(Kind::Argument,
                  "Torrent file contains the upload boundary text %s and cannot be sent",
                  kBoundary);
        return -1;
    }
    std::string body;
    if (!allocated("Out of memory building multipart payload", [&] {
            std::string preamble = multipart_preamble(*s, folder, file_name);
            body.reserve(preamble.size() + bytes.size() + std::strlen(kBoundary) + 8);
            body.append(preamble).append(bytes).append("\r\n--").append(kBoundary).append("--\r\n");
        })) {
        return -1;
    }
    // Only the body is held while the upload waits on the NAS.
    std::string().swap(bytes);
    std::string content_type = std::string("multipart/form-data; boundary=") + kBoundary;
    return send_create(*s, kAddTorrent, content_type.c_str(), body);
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
