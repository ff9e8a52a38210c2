// What the fuzz targets that run whole operations share: a scripted NAS on
// loopback (the tests' fake server) that answers logins itself and hands
// every other request to the target, and the checks on what a host sees.
#pragma once

#include <unistd.h>
#include <yyjson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "synods.h"

namespace loopback {

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr const char* kLoginReply = R"({"success":true,"data":{"sid":"SID1","did":"DID1"}})";

// The login's form body; a caller text that holds "method=login" is sent encoded
// or inside an upload's parts, never at the start of a form.
inline bool is_login(const fake::Request& rq) {
    return rq.body.compare(0, 18, "api=SYNO.API.Auth&") == 0 &&
           rq.body.find("&method=login&") != std::string::npos;
}

// A reply to send as it is (it starts like one), else a 200 reply kept open
// around the text as its body.
inline fake::Step reply_step(const std::string& piece) {
    if (piece.compare(0, 5, "HTTP/") == 0) return fake::Step{fake::Action::Reply, piece, 0};
    return fake::json_keep(piece);
}

// One fake NAS for the whole run, with keep-alive on so that most inputs
// cost no connection.
class Nas {
  public:
    using Answer = std::function<fake::Step(const fake::Request&)>;

    Nas() {
        server_.set_handler([this](const fake::Request& rq) {
            std::lock_guard<std::mutex> lock(mu_);
            if (is_login(rq) && !fuzz_login_) return fake::json_keep(kLoginReply);
            return answer_ ? answer_(rq) : fake::json_keep(R"({"success":true})");
        });
        ds_set_keepalive(1);
        ds_set_timeout(5);
        ds_set_reply_limit(1 << 20);
    }

    int port() const { return server_.port(); }

    // How the requests of the next operation are answered; logins too when
    // fuzz_login is set.
    void answer_with(Answer answer, bool fuzz_login) {
        std::lock_guard<std::mutex> lock(mu_);
        answer_ = std::move(answer);
        fuzz_login_ = fuzz_login;
    }

    // A fresh session, so that no input depends on the one before.
    void log_in() {
        server_.clear_requests();
        check(ds_connect("127.0.0.1", server_.port(), "admin", "pw") == 0);
    }

    void clear() { server_.clear_requests(); }
    std::vector<fake::Request> requests() const { return server_.requests(); }

  private:
    // Concurrent: a request that adds tasks goes on a connection of its own
    // while the kept one stays open.
    fake::FakeServer server_{false, true};
    std::mutex mu_;
    Answer answer_;
    bool fuzz_login_ = false;
};

// A small torrent file for the uploads, made once.
inline const char* torrent_path() {
    static const std::string path = [] {
        char name[] = "/tmp/synods-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        check(fd >= 0);
        static const char kBytes[] = "d4:infod4:name3:abc6:lengthi3eee";
        check(::write(fd, kBytes, sizeof kBytes - 1) == sizeof kBytes - 1);
        ::close(fd);
        return std::string(name);
    }();
    return path.c_str();
}

// The error text: at most 1023 bytes, no control byte, a kind that fits,
// and the NAS's code only with kind NAS, named in the text.
inline void check_error_text() {
    const char* error = ds_last_error();
    const std::size_t len = std::strlen(error);
    const int kind = ds_last_error_kind();
    check(len <= 1023);
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(error[i]);
        check(c >= 0x20 && c != 0x7F);
    }
    check((len == 0) == (kind == DS_OK));
    // No input reaches a fault inside the library, and memory never runs out
    // here.
    check(kind != DS_ERR_INTERNAL && kind != DS_ERR_MEMORY);
    check(kind >= DS_OK && kind <= DS_ERR_NAS);
    check(std::strncmp(error, "Internal error", 14) != 0);
    const int code = ds_last_nas_code();
    if (kind != DS_ERR_NAS) {
        check(code == 0);
    } else if (code != 0 && std::strcmp(error, "Session expired or invalid") != 0) {
        // Every refusal but the ping's (whose text is fixed) names its code.
        const std::string named = "(code " + std::to_string(code) + ": ";
        check(std::strstr(error, named.c_str()) != nullptr);
    }
}

// A status result: 0 without an error, the NAS's code with kind NAS and that
// code, or -1 with an error.
inline void check_status(int rc) {
    check_error_text();
    const bool failed = ds_last_error()[0] != '\0';
    if (rc == 0) {
        check(!failed);
    } else if (rc > 0) {
        // The NAS's refusal, or a reply that is no envelope but names a code:
        // then the code is in the text, and the fault is the reply's.
        const std::string named = "(code " + std::to_string(rc) + ":";
        check((ds_last_error_kind() == DS_ERR_NAS && ds_last_nas_code() == rc) ||
              (ds_last_error_kind() == DS_ERR_PROTOCOL &&
               std::strstr(ds_last_error(), named.c_str()) != nullptr));
    } else {
        check(rc == -1 && failed);
    }
}

// A count result: the count without an error, or -1 with one.
inline void check_count(int rc) {
    check_error_text();
    check(rc >= -1);
    check((rc == -1) == (ds_last_error()[0] != '\0'));
}

struct DocFree {
    void operator()(yyjson_doc* d) const { yyjson_doc_free(d); }
};

// Members of a record, in order.
inline bool has_members(yyjson_val* obj, const char* const* names, std::size_t count) {
    if (!yyjson_is_obj(obj) || yyjson_obj_size(obj) != count) return false;
    yyjson_obj_iter it = yyjson_obj_iter_with(obj);
    for (std::size_t i = 0; i < count; ++i) {
        yyjson_val* key = yyjson_obj_iter_next(&it);
        if (!key || std::strcmp(yyjson_get_str(key), names[i]) != 0) return false;
    }
    return true;
}

constexpr const char* kTaskMembers[] = {"id",
                                        "title",
                                        "status",
                                        "type",
                                        "size_total",
                                        "size_downloaded",
                                        "size_uploaded",
                                        "speed_download",
                                        "speed_upload",
                                        "destination",
                                        "username",
                                        "create_time",
                                        "started_time",
                                        "completed_time",
                                        "progress",
                                        "eta_seconds",
                                        "seed_ratio",
                                        "error_detail",
                                        "uri",
                                        "connected_peers",
                                        "connected_seeders",
                                        "connected_leechers",
                                        "total_peers"};
constexpr const char* kShareMembers[] = {"name", "path", "desc", "isdir"};
constexpr const char* kFolderMembers[] = {"name", "path", "isdir"};

enum class Shape {
    Any,      // the NAS's JSON data, whatever it is
    Text,     // plain text, not JSON
    Task,     // one task record
    Tasks,    // an array of task records
    Shares,   // an array of share records
    Folders,  // an array of folder records
};

inline bool element_fits(yyjson_val* v, Shape shape) {
    switch (shape) {
        case Shape::Tasks: return has_members(v, kTaskMembers, 23);
        case Shape::Shares: return has_members(v, kShareMembers, 4);
        case Shape::Folders: return has_members(v, kFolderMembers, 3);
        default: return false;
    }
}

inline bool fits(const char* text, Shape shape) {
    if (shape == Shape::Text) return true;
    std::unique_ptr<yyjson_doc, DocFree> doc(yyjson_read(text, std::strlen(text), 0));
    if (!doc) return false;
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    if (shape == Shape::Any) return true;
    if (shape == Shape::Task) return has_members(root, kTaskMembers, 23);
    if (!yyjson_is_arr(root)) return false;
    std::size_t i = 0, n = 0;
    yyjson_val* v = nullptr;
    yyjson_arr_foreach(root, i, n, v) {
        if (!element_fits(v, shape)) return false;
    }
    return true;
}

// A text result: the documented shape without an error, the fallback with
// one.
inline void check_text(const char* result, Shape shape, const char* fallback) {
    check(result != nullptr);
    check_error_text();
    if (ds_last_error()[0] != '\0') {
        check(std::strcmp(result, fallback) == 0);
    } else {
        check(fits(result, shape));
    }
}

}  // namespace loopback
