// Adding tasks: from one URL, from a list of URLs, and by uploading a torrent file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "synology/operation.h"
#include "synology/task_record.h"

namespace synods {

namespace {

constexpr const char kBoundary[] = "----TdBoundary98234710293847";
constexpr long kMaxTorrentBytes = 20L * 1024 * 1024;

// The NAS fetches or parses before it answers, so creating waits longer.
const Texts kAddUrlTexts{"add url", "HTTP add url failed", "Failed to parse add_url JSON response"};
const Texts kAddTorrentTexts{"add torrent", "HTTP add torrent failed",
                             "Failed to parse add_torrent JSON response"};
const Operation kAddUrl{&dsm::kTask, "create", kAddUrlTexts, {"Add URL failed"}, 15};
const Operation kCreateV2{&dsm::kTaskV2, "create", kAddUrlTexts, {"Add URL failed"}, 15};
const Operation kUploadV1{&dsm::kTask, "create", kAddTorrentTexts, {"Add torrent failed"}, 30};
const Operation kUploadV2{&dsm::kTaskV2, "create", kAddTorrentTexts, {"Add torrent failed"}, 30};

// A create request is a POST of the call make builds for the session (and
// builds again for a renewed one); doc holds an accepted reply.
int send_create(const Session& s, const Operation& op, const MakeCall& make, DocPtr& doc) {
    const auto make_create = [&](const Session& now) {
        Call call = make(now);
        call.method = "POST";
        return call;
    };
    return send_operation(s, op, make_create, doc);
}

int send_create(const Session& s, const Operation& op, const MakeCall& make) {
    DocPtr doc;
    return send_create(s, op, make, doc);
}

// The API, version and method fields that open a create request's form.
std::string api_fields(const Operation& op) {
    return strformat("api=%s&version=%d&method=%s", op.api->name, op.api->version, op.method);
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
    const std::string fields =
        api_fields(kAddUrl) + strformat("&uri=%s&destination=%s",
                                        url_encode(keep_commas(url).c_str()).c_str(),
                                        url_encode(settle_destination(destination)).c_str());
    std::string body;
    return send_create(s, kAddUrl, [&](const Session& now) {
        body = fields + "&_sid=" + url_encode(now.sid.c_str());
        Call call;
        call.path = cgi_path(*kAddUrl.api);
        call.content_type = "application/x-www-form-urlencoded";
        call.body = &body;
        return call;
    });
}

int add_url(const char* url, const char* destination) {
    SessionPtr s = open_operation(url, "URL cannot be empty");
    return s ? send_url(*s, url, destination) : -1;
}

bool is_space_or_line_end(char c) {
    return c == '\r' || c == '\n' || std::isspace(static_cast<unsigned char>(c));
}

// Each entry is added on its own; the error text of a call that added some
// names the last entry that failed.
int add_urls(const char* urls, const char* destination) {
    SessionPtr s = open_operation(urls, "URLs list cannot be empty");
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

// Where a torrent is uploaded and the form fields ahead of the file.
struct Upload {
    std::string path;
    std::vector<std::pair<const char*, std::string>> fields;
    const char* file_field;
};

Upload upload_v1(const Session& s, const char* folder) {
    return Upload{cgi_path(*kUploadV1.api),
                  {{"api", kUploadV1.api->name},
                   {"version", std::to_string(kUploadV1.api->version)},
                   {"method", kUploadV1.method},
                   {"destination", folder},
                   {"_sid", s.sid}},
                  "file"};
}

// Text as a JSON string, quotes included; bytes that are not UTF-8 pass as
// they are, as the NAS's own file names may hold them.
std::string json_string(const char* text) {
    MutDocPtr doc = new_result_doc();
    yyjson_mut_val* value = yyjson_mut_str(doc.get(), text);
    std::size_t len = 0;
    CharPtr out(value ? yyjson_mut_val_write_opts(value, YYJSON_WRITE_ALLOW_INVALID_UNICODE,
                                                  nullptr, &len, nullptr)
                      : nullptr);
    if (!out) throw std::bad_alloc();
    return std::string(out.get(), len);
}

// Current firmware takes uploads only through its version 2 task API, whose
// fields hold JSON values.
Upload upload_v2(const Session& s, const char* folder) {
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
int upload(const Session& s, const Operation& op, Upload (*api)(const Session&, const char*),
           const char* folder, const char* file_name, UploadBody& body) {
    static const std::string content_type =
        std::string("multipart/form-data; boundary=") + kBoundary;
    return send_create(s, op, [&](const Session& now) {
        const Upload where = api(now, folder);
        body.rebuild(multipart_preamble(where, file_name));
        Call call;
        call.path = where.path;
        call.content_type = content_type.c_str();
        call.body = &body.text();
        return call;
    });
}

// A refusal with one of the codes, in the NAS's own envelope: a reply that
// is no envelope names nothing to go by.
bool nas_refused(int rc, int lowest, int highest) {
    return rc >= lowest && rc <= highest && last_error_kind() == Kind::Nas;
}

// The version 1 upload first, unless this NAS is known to need version 2:
// current firmware answers version 1 with 101 to 104 (the API or method is
// gone). A NAS that lacks version 2 as well (102) gets version 1's answer.
int upload_torrent(const Session& s, const char* folder, const char* file_name, UploadBody& body) {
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
        update_session([&](Session& now) {
            if (now.origin == s.origin) now.upload_v2 = true;
        });
    }
    return v2;
}

// ---------------------------------------------------------------------------
// Adding one URL and learning the new task's id.

// The refusal of a NAS without the version 2 task API, its method or version.
bool lacks_api(int code) {
    return nas_refused(code, 102, 104);
}

// A form body of fields in order, each value percent-encoded.
std::string form_body(std::initializer_list<std::pair<const char*, std::string>> fields) {
    std::string body;
    for (const auto& field : fields) {
        if (!body.empty()) body += '&';
        body.append(field.first).append("=").append(url_encode(field.second.c_str()));
    }
    return body;
}

// Through the version 2 API, which answers with the new task's id.
int create_v2(const Session& s, const char* url, const char* destination, std::string& id) {
    const std::string body =
        form_body({{"api", kCreateV2.api->name},
                   {"version", std::to_string(kCreateV2.api->version)},
                   {"method", kCreateV2.method},
                   {"type", "\"url\""},
                   {"url", "[" + json_string(url) + "]"},
                   {"destination", json_string(settle_destination(destination))},
                   {"create_list", "false"}});
    DocPtr doc;
    const int rc = send_create(
        s, kCreateV2,
        [&](const Session& now) {
            Call call;
            call.path = cgi_path(*kCreateV2.api) + "?_sid=" + now.sid;
            call.content_type = "application/x-www-form-urlencoded";
            call.body = &body;
            return call;
        },
        doc);
    if (rc != 0) return rc;
    yyjson_val* data = member(yyjson_doc_get_root(doc.get()), "data");
    yyjson_val* first = yyjson_arr_get_first(member(data, "task_id"));
    if (yyjson_is_str(first)) id.assign(yyjson_get_str(first), yyjson_get_len(first));
    return 0;
}

// The newest of a listing's tasks whose uri is the URL added, taken as the
// reply is read. A NAS may keep the URL with its commas, or as it was sent
// (a comma as %2C): either is the task just added.
struct Added {
    std::string_view given, sent;
    std::string id;
    std::int64_t newest = 0;

    static void restart(void* self, std::size_t) {
        Added& a = *static_cast<Added*>(self);
        a.id.clear();
        a.newest = 0;
    }
    static void visit(void* self, yyjson_val* task) {
        Added& a = *static_cast<Added*>(self);
        if (!yyjson_is_obj(task)) return;
        const TaskRecord r = read_record(task);
        const std::string_view uri(r.uri.str, r.uri.len);
        if (uri != a.given && uri != a.sent) return;
        // Listings run oldest first, so of equal times the later is newer.
        if (a.id.empty() || r.create_time >= a.newest) {
            a.id.assign(r.id.str, r.id.len);
            a.newest = r.create_time;
        }
    }
};

// The id of the newest listed task whose uri is url; "" when none is, or when
// the listing fails (memory running out included): the task was added either
// way, and a failure would have the host add it once more.
std::string find_added(const Session& s, const char* url) {
    const std::string sent = keep_commas(url);
    Added added{url, sent, std::string()};
    const TaskReader reader{Added::visit, Added::restart, &added};
    const MakeCall make = [&](const Session& now) {
        Call call;
        call.path = with_sid(operation_path(kListTasks, "&additional=detail,transfer"), now);
        call.tasks = &reader;
        return call;
    };
    DocPtr doc;
    int rc = -1;
    try {
        rc = send_operation(s, kListTasks, make, doc);
    } catch (const std::bad_alloc&) {
    }
    if (rc != 0) {
        clear_error();
        return std::string();
    }
    return added.id;
}

// Older firmware has no version 2 create: the URL goes as ds_add_url()
// sends it, and one listing finds its task. The choice holds for the
// session, relogins included, until the next ds_connect().
// The id as the host gets it, a C text: one that holds a NUL would come
// back as another, shorter id, so it is refused.
const char* created_id(const std::string& id) {
    if (id.find('\0') != std::string::npos) {
        set_error(Kind::Protocol, "Create task reply carried no usable id");
        return kEmptyText;
    }
    return set_result(id.data(), id.size());
}

const char* create_task(const char* url, const char* destination) {
    SessionPtr s = open_operation(url, "URL cannot be empty");
    if (!s) return kEmptyText;
    if (!s->create_v1) {
        std::string id;
        const int rc = create_v2(*s, url, destination, id);
        if (rc == 0) return created_id(id);
        if (!lacks_api(rc)) return kEmptyText;
        clear_error();
        update_session([&](Session& now) {
            if (now.origin == s->origin) now.create_v1 = true;
        });
    }
    if (send_url(*s, url, destination) != 0) return kEmptyText;
    return created_id(find_added(*s, url));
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

SYNODS_API int ds_add_url(const char* url, const char* destination) {
    return guarded(-1, [&] { return add_url(url, destination); });
}

SYNODS_API int ds_add_urls(const char* urls, const char* destination) {
    return guarded(-1, [&] { return add_urls(urls, destination); });
}

SYNODS_API const char* ds_create_task(const char* url, const char* destination) {
    return guarded(kEmptyText, [&] { return create_task(url, destination); });
}

SYNODS_API int ds_add_torrent(const char* torrent_path, const char* destination) {
    return guarded(-1, [&] { return add_torrent(torrent_path, destination); });
}
