// Adding a task by uploading a torrent file: the file read, the multipart
// body, and the version 1 upload or the version 2 one current firmware takes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "synology/tasks/task_add.h"

namespace synods {

namespace {

constexpr const char kBoundary[] = "----TdBoundary98234710293847";
constexpr long kMaxTorrentBytes = 20L * 1024 * 1024;

const Texts kAddTorrentTexts{"add torrent", "HTTP add torrent failed",
                             "Failed to parse add_torrent JSON response"};
const Operation kUploadV1{&dsm::kTask, "create", kAddTorrentTexts, {"Add torrent failed"}, 30};
const Operation kUploadV2{&dsm::kTaskV2, "create", kAddTorrentTexts, {"Add torrent failed"}, 30};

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

// Where a torrent is uploaded and the form fields ahead of the file.
struct Upload {
    std::string path;
    std::vector<std::pair<const char*, std::string>> fields;
    const char* file_field;
};

Upload upload_v1(const SessionValue& s, const char* folder) {
    return Upload{cgi_path(*kUploadV1.api),
                  {{"api", kUploadV1.api->name},
                   {"version", std::to_string(kUploadV1.api->version)},
                   {"method", kUploadV1.method},
                   {"destination", folder},
                   {"_sid", s.sid}},
                  "file"};
}

// Current firmware takes uploads only through its version 2 task API, whose
// fields hold JSON values.
Upload upload_v2(const SessionValue& s, const char* folder) {
    return Upload{cgi_path(*kUploadV2.api) + "?_sid=" + s.sid,
                  {{"api", kUploadV2.api->name},
                   {"version", std::to_string(kUploadV2.api->version)},
                   {"method", kUploadV2.method},
                   {"type", "\"file\""},
                   {"file", "[\"torrent\"]"},
                   {"destination", json_string(folder)},
                   {"create_list", "false"}},
                  "torrent"};
}

std::string multipart_preamble(const Upload& upload, const char* file_name) {
    std::string preamble;
    for (const auto& field : upload.fields) {
        preamble += strformat("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n",
                              kBoundary, field.first, field.second.c_str());
    }
    preamble += strformat(
        "--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
        "Content-Type: application/x-bittorrent\r\n\r\n",
        kBoundary, upload.file_field, file_name);
    return preamble;
}

// Building an upload body ran out of memory; the call says so in its own words.
struct PayloadMemory {};

// The upload body, built again for each request (the session id and the API
// are in it). The file bytes move from one body into the next, so they are
// held once, not twice, while a request waits on the NAS.
class UploadBody {
  public:
    explicit UploadBody(std::string file) : text_(std::move(file)), file_len_(text_.size()) {}

    void rebuild(const std::string& preamble) {
        try {
            std::string next;
            next.reserve(preamble.size() + file_len_ + std::strlen(kBoundary) + 8);
            next.append(preamble).append(text_, file_at_, file_len_);
            next.append("\r\n--").append(kBoundary).append("--\r\n");
            text_.swap(next);
            file_at_ = preamble.size();
        } catch (const std::bad_alloc&) {
            throw PayloadMemory{};
        }
    }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::size_t file_at_ = 0;
    std::size_t file_len_;
};

// The upload of the API version op sends, whose fields api() gives.
int upload(const SessionValue& s, const Operation& op,
           Upload (*api)(const SessionValue&, const char*), const char* folder,
           const char* file_name, UploadBody& body) {
    static const std::string content_type =
        std::string("multipart/form-data; boundary=") + kBoundary;
    return send_create(s, op, [&](const SessionValue& now) {
        const Upload where = api(now, folder);
        body.rebuild(multipart_preamble(where, file_name));
        Call call;
        call.path = where.path;
        call.content_type = content_type.c_str();
        call.body = &body.text();
        return call;
    });
}

// The version 1 upload first, unless this NAS is known to need version 2:
// current firmware answers version 1 with 101 to 104 (the API or method is
// gone). A NAS that lacks version 2 as well (102) gets version 1's answer.
int upload_torrent(const SessionValue& s, const char* folder, const char* file_name,
                   UploadBody& body) {
    if (s.upload_v2) return upload(s, kUploadV2, upload_v2, folder, file_name, body);
    const int v1 = upload(s, kUploadV1, upload_v1, folder, file_name, body);
    if (!nas_refused(v1, 101, 104)) return v1;
    const std::string v1_error = last_error();
    clear_error();
    const int v2 = upload(s, kUploadV2, upload_v2, folder, file_name, body);
    if (nas_refused(v2, 102, 102)) {
        set_nas_error(v1, "%s", v1_error.c_str());
        return v1;
    }
    if (v2 == 0) {
        update_session([&](SessionValue& now) {
            if (now.origin == s.origin) now.upload_v2 = true;
        });
    }
    return v2;
}

int add_torrent(const char* torrent_path, const char* destination) {
    SessionPtr s = open_operation(torrent_path, "File path cannot be empty");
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
    UploadBody body(std::move(bytes));
    try {
        return upload_torrent(*s, folder, file_name, body);
    } catch (const PayloadMemory&) {
        set_error(Kind::Memory, "Out of memory building multipart payload");
        return -1;
    }
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_add_torrent(const char* torrent_path, const char* destination) {
    return guarded(-1, [&] { return add_torrent(torrent_path, destination); });
}
