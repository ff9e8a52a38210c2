// Every operation with each of its allocations failing in turn, as libcurl's
// torture runs and yyjson's allocator tests do: a run either gives exactly
// what the run without a failure gives, or fails cleanly with kind
// DS_ERR_MEMORY, an "Out of memory" text and the operation's fallback. Under
// AddressSanitizer the leak check at exit covers every failed run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>

#include "support/alloc_shim.h"
#include "support/fake_server.h"
#include "support/tls_server.h"
#include "synods.h"

namespace {

using fake::json;

constexpr const char* kLogin = R"({"success":true,"data":{"sid":"SID1","did":"DID1"}})";
constexpr const char* kOk = R"({"success":true})";
constexpr const char* kTask =
    R"({"id":"dbid_1","title":"A \u00e9 title","status":"downloading","type":"bt",)"
    R"("size":"1000","username":"admin","additional":{"detail":{"destination":"video",)"
    R"("uri":"magnet:?xt=urn:btih:1","create_time":1700000000,"connected_peers":3},)"
    R"("transfer":{"size_downloaded":500,"size_uploaded":20,"speed_download":100,)"
    R"("speed_upload":5},"file":[{"filename":"a.mkv","size":1000,"size_downloaded":500,)"
    R"("priority":"normal"}],"tracker":[{"url":"udp://t:1","status":"ok","seeds":1,)"
    R"("peers":2,"update_timer":30}],"peer":[{"address":"10.0.0.1:1","agent":"x",)"
    R"("progress":0.5,"speed_download":1,"speed_upload":2}]}})";

std::string data_reply(const std::string& data) {
    return R"({"success":true,"data":)" + data + "}";
}

// The NAS's answer to each request, chosen by what the request asks for.
std::string reply_for(const fake::Request& rq) {
    const std::string& raw = rq.raw;
    auto asks = [&](const char* what) { return raw.find(what) != std::string::npos; };
    if (asks("method=login")) return kLogin;
    if (asks("method=list_share")) {
        return data_reply(R"({"shares":[{"name":"video","path":"/video","isdir":true,)"
                          R"("additional":{"description":"Films"}},{"name":"music",)"
                          R"("path":"/music","isdir":true}],"total":2,"offset":0})");
    }
    if (asks("SYNO.FileStation.List")) {
        return data_reply(
            R"({"files":[{"name":"tv","path":"/video/tv","isdir":true}],"total":1,"offset":0})");
    }
    if (asks("SYNO.DownloadStation.Info")) {
        return data_reply(R"({"version":3000,"version_string":"3.0","is_manager":true,)"
                          R"("default_destination":"video"})");
    }
    if (asks("SYNO.DownloadStation.Statistic")) {
        return data_reply(R"({"speed_download":100,"speed_upload":5})");
    }
    if (asks("RSSsite.cgi")) {
        return data_reply(R"({"sites":[{"id":1,"title":"site 1"}],"total":1})");
    }
    if (asks("method=getModule")) return data_reply(R"({"modules":[{"id":"a","enabled":true}]})");
    if (asks("BTSearch")) {
        return data_reply(R"({"taskid":"search1","finished":true,"total":1,"offset":0,)"
                          R"("items":[{"title":"t","download_uri":"magnet:?xt=1","seeds":4,)"
                          R"("leechs":1}]})");
    }
    if (asks("RSSfeed.cgi")) {
        return data_reply(R"({"feeds":[{"title":"ep 1","download_uri":"http://x/1"}],"total":1})");
    }
    if (asks("SYNO.DownloadStation.Schedule")) {
        return data_reply(R"({"enabled":true,"emule_enabled":false})");
    }
    // Firmware without the version 2 create, for the task of kTask's URL.
    if (asks("SYNO.DownloadStation2.Task")) {
        if (asks("btih%3A1%22")) return R"({"success":false,"error":{"code":102}})";
        return data_reply(R"({"task_id":["dbid_9"]})");
    }
    if (asks("method=list&")) return data_reply(R"({"tasks":[)" + std::string(kTask) + "]}");
    if (asks("method=getinfo&")) return data_reply(R"({"tasks":[)" + std::string(kTask) + "]}");
    if (asks("method=pause") || asks("method=resume") || asks("method=delete")) {
        return data_reply(R"([{"id":"dbid_1","error":0}])");
    }
    return kOk;
}

// A small torrent file on disk for the upload, removed at the end.
class TorrentFile {
  public:
    TorrentFile() {
        char name[] = "/tmp/synods-alloc-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            static const char kBytes[] = "d4:infod4:name3:abc6:lengthi3eee";
            const bool whole = ::write(fd, kBytes, sizeof kBytes - 1) == sizeof kBytes - 1;
            ::close(fd);
            if (whole) path_ = name;
        }
    }
    ~TorrentFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// What an operation returned, held without allocating: the counted stretch
// ends before anything of the test allocates.
struct Result {
    const char* text = nullptr;  // for text-returning operations
    int status = 0;

    std::string shown() const { return text ? std::string(text) : std::to_string(status); }
};

Result text(const char* result) {
    return Result{result ? result : "(null)", 0};
}

Result number(int result) {
    return Result{nullptr, result};
}

// How the session of a row talks to the NAS: as at load; keeping its
// connection; over HTTPS (pinned, through a TLS server in front of the fake
// NAS); or with auto relogin on, the NAS having ended the session, so that
// the call logs in again and sends its request once more.
enum class Mode { Plain, KeepAlive, Https, HttpsKeepAlive, Relogin };

// One operation: how it is called, what it gives back on failure, and
// whether it needs a session first (every one but the login).
struct Operation {
    const char* name;
    Result (*call)(const char* torrent);
    const char* fallback;  // the failure value, as Result::shown() gives it
    bool needs_session = true;
    const char* other_failure = nullptr;  // a second failure value, where there is one
    // A result with no error text that tells of a success in part: a task
    // added whose id could not be learnt.
    const char* partial = nullptr;
    Mode mode = Mode::Plain;

    bool is_failure(const std::string& shown) const {
        return shown == fallback || (other_failure && shown == other_failure);
    }
};

// Names the row in gtest's messages instead of its bytes.
void PrintTo(const Operation& op, std::ostream* out) {
    *out << op.name;
}

int g_port = 0;

// A session made and freed: 0, or -1 from the step that failed, with its
// error (a session that could not be freed stays, harmless to later runs).
int new_and_freed_session() {
    const int id = ds_session_new();
    return id < 0 ? -1 : ds_session_free(id);
}

const Operation kOperations[] = {
    {"connect", [](const char*) { return number(ds_connect("127.0.0.1", g_port, "admin", "pw")); },
     "-1", false},
    {"list", [](const char*) { return text(ds_list_tasks()); }, "[]"},
    {"list filtered",
     [](const char*) { return text(ds_list_tasks_filtered("downloading,paused")); }, "[]"},
    {"get", [](const char*) { return text(ds_get_task("dbid_1")); }, "{}"},
    {"add URL",
     [](const char*) { return number(ds_add_url("magnet:?xt=urn:btih:1&dn=a b", "/v")); }, "-1"},
    // -1 when the list cannot be copied, 0 when its one entry failed.
    {"add URLs", [](const char*) { return number(ds_add_urls("\r\n  http://a/1 \n", nullptr)); },
     "-1", true, "0"},
    {"add torrent", [](const char* torrent) { return number(ds_add_torrent(torrent, "video")); },
     "-1"},
    {"shares", [](const char*) { return text(ds_list_shares()); }, "[]"},
    {"folders", [](const char*) { return text(ds_list_folders("video")); }, "[]"},
    {"info", [](const char*) { return text(ds_info()); }, "{}"},
    {"pause all", [](const char*) { return number(ds_pause_all()); }, "-1"},
    {"details", [](const char*) { return text(ds_task_details("dbid_1")); }, "{}"},
    {"search results", [](const char*) { return text(ds_search_results("search1", 0, -1)); }, "{}"},
    {"search start", [](const char*) { return text(ds_search_start("debian 12 & co")); }, ""},
    {"rss items", [](const char*) { return text(ds_rss_items("site 1", 0, -1)); }, "{}"},
    {"schedule", [](const char*) { return text(ds_schedule()); }, "{}"},
    {"move", [](const char*) { return number(ds_set_destination("dbid_1,dbid_2", "/v/new")); },
     "-1"},
    {"create", [](const char*) { return text(ds_create_task("magnet:?xt=urn:btih:2&dn=a", "/v")); },
     ""},
    {"create on older firmware",
     [](const char*) { return text(ds_create_task("magnet:?xt=urn:btih:1", nullptr)); }, "", true,
     nullptr, ""},
    {"new and freed session", [](const char*) { return number(new_and_freed_session()); }, "-1",
     false},
};

// The other exported operations that allocate, and rows in the other modes.
// (Kept apart from kOperations above, so each table grows on its own.)
const Operation kMoreOperations[] = {
    {"connect with a code",
     [](const char*) {
         return number(ds_connect_otp("127.0.0.1", g_port, "admin", "pw", "123456"));
     },
     "-1", false},
    {"disconnect", [](const char*) { return number(ds_disconnect()); }, "-1"},
    {"ping", [](const char*) { return number(ds_ping()); }, "0"},
    {"set timeout", [](const char*) { return number(ds_set_timeout(10)); }, "-1"},
    {"set deadline", [](const char*) { return number(ds_set_deadline(300)); }, "-1"},
    {"set keep-alive", [](const char*) { return number(ds_set_keepalive(0)); }, "-1"},
    {"set reply limit", [](const char*) { return number(ds_set_reply_limit(256LL << 20)); }, "-1"},
    {"set device id", [](const char*) { return number(ds_set_device_id(nullptr)); }, "-1"},
    {"set device name", [](const char*) { return number(ds_set_device_name("synods")); }, "-1"},
    {"set auto relogin", [](const char*) { return number(ds_set_auto_relogin(0)); }, "-1"},
    {"set TLS", [](const char*) { return number(ds_set_tls(0, nullptr)); }, "-1"},
    {"pause", [](const char*) { return number(ds_pause("dbid_1")); }, "-1"},
    {"resume", [](const char*) { return number(ds_resume("dbid_1")); }, "-1"},
    {"delete", [](const char*) { return number(ds_delete("dbid_1", 0)); }, "-1"},
    {"resume all", [](const char*) { return number(ds_resume_all()); }, "-1"},
    {"delete completed", [](const char*) { return number(ds_delete_completed()); }, "-1"},
    {"stats", [](const char*) { return text(ds_stats()); }, "{}"},
    {"config", [](const char*) { return text(ds_get_config()); }, "{}"},
    {"speed limit", [](const char*) { return number(ds_set_speed_limit(100, 50)); }, "-1"},
    {"default destination", [](const char*) { return text(ds_get_default_destination()); }, ""},
    {"set default destination",
     [](const char*) { return number(ds_set_default_destination("/video")); }, "-1"},
    {"set schedule", [](const char*) { return number(ds_set_schedule(1, 0)); }, "-1"},
    {"search clean", [](const char*) { return number(ds_search_clean("search1")); }, "-1"},
    {"search modules", [](const char*) { return text(ds_search_modules()); }, "{}"},
    {"rss sites", [](const char*) { return text(ds_rss_sites()); }, "{}"},
    {"rss refresh", [](const char*) { return number(ds_rss_refresh("1")); }, "-1"},

    {"connect, keep-alive",
     [](const char*) { return number(ds_connect("127.0.0.1", g_port, "admin", "pw")); }, "-1",
     false, nullptr, nullptr, Mode::KeepAlive},
    {"list, keep-alive", [](const char*) { return text(ds_list_tasks()); }, "[]", true, nullptr,
     nullptr, Mode::KeepAlive},
    {"details, keep-alive", [](const char*) { return text(ds_task_details("dbid_1")); }, "{}", true,
     nullptr, nullptr, Mode::KeepAlive},
    {"pause, keep-alive", [](const char*) { return number(ds_pause("dbid_1")); }, "-1", true,
     nullptr, nullptr, Mode::KeepAlive},

    {"connect, HTTPS",
     [](const char*) { return number(ds_connect("127.0.0.1", g_port, "admin", "pw")); }, "-1",
     false, nullptr, nullptr, Mode::Https},
    {"server fingerprint, HTTPS",
     [](const char*) { return text(ds_server_fingerprint("127.0.0.1", g_port)); }, "", false,
     nullptr, nullptr, Mode::Https},
    {"list, HTTPS", [](const char*) { return text(ds_list_tasks()); }, "[]", true, nullptr, nullptr,
     Mode::Https},
    {"add URL, HTTPS",
     [](const char*) { return number(ds_add_url("magnet:?xt=urn:btih:1&dn=a b", "/v")); }, "-1",
     true, nullptr, nullptr, Mode::Https},
    {"add torrent, HTTPS",
     [](const char* torrent) { return number(ds_add_torrent(torrent, "video")); }, "-1", true,
     nullptr, nullptr, Mode::Https},
    {"info, HTTPS and keep-alive", [](const char*) { return text(ds_info()); }, "{}", true, nullptr,
     nullptr, Mode::HttpsKeepAlive},
    {"pause, HTTPS and keep-alive", [](const char*) { return number(ds_pause("dbid_1")); }, "-1",
     true, nullptr, nullptr, Mode::HttpsKeepAlive},

    {"list, relogin", [](const char*) { return text(ds_list_tasks()); }, "[]", true, nullptr,
     nullptr, Mode::Relogin},
    {"get, relogin", [](const char*) { return text(ds_get_task("dbid_1")); }, "{}", true, nullptr,
     nullptr, Mode::Relogin},
    {"pause, relogin", [](const char*) { return number(ds_pause("dbid_1")); }, "-1", true, nullptr,
     nullptr, Mode::Relogin},
    {"pause all, relogin", [](const char*) { return number(ds_pause_all()); }, "-1", true, nullptr,
     nullptr, Mode::Relogin},
    {"add URL, relogin",
     [](const char*) { return number(ds_add_url("magnet:?xt=urn:btih:1&dn=a b", "/v")); }, "-1",
     true, nullptr, nullptr, Mode::Relogin},
    {"info, relogin", [](const char*) { return text(ds_info()); }, "{}", true, nullptr, nullptr,
     Mode::Relogin},
};

// No operation makes anywhere near this many allocations.
constexpr std::size_t kMostAllocations = 100000;

// What the fake NAS does beyond reply_for(): keeping connections open, and
// ending the session the relogin rows start with.
struct NasState {
    std::mutex mu;
    bool keep = false;
    bool relogin = false;
    int logins = 0;
    std::string ended;  // requests with this session id are refused with 106
};

std::string answer(NasState& nas, const fake::Request& rq) {
    if (!nas.relogin) return reply_for(rq);
    if (rq.raw.find("method=login") != std::string::npos) {
        return R"({"success":true,"data":{"sid":"S)" + std::to_string(++nas.logins) + "\"}}";
    }
    if (rq.header("Cookie") == "id=" + nas.ended)
        return R"({"success":false,"error":{"code":106}})";
    return reply_for(rq);
}

const fake::Identity& identity() {
    static const fake::Identity id = fake::make_identity({{"IP:127.0.0.1"}});
    return id;
}

bool is_https(Mode mode) {
    return mode == Mode::Https || mode == Mode::HttpsKeepAlive;
}

class AllocFailure : public ::testing::TestWithParam<Operation> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(torrent.path().empty());
        server.set_handler([this](const fake::Request& rq) {
            std::lock_guard<std::mutex> lock(nas.mu);
            const std::string body = answer(nas, rq);
            return nas.keep ? fake::json_keep(body) : json(body);
        });
        g_port = server.port();
    }
    void TearDown() override {
        ds_disconnect();
        ds_set_keepalive(0);
        ds_set_tls(0, nullptr);
        ds_set_auto_relogin(0);
    }

    // The session the operation needs, opened without failures, in the
    // row's mode.
    void prepare(const Operation& op) {
        // Over HTTPS a session still open serves the next run as it is: its
        // calls resume the TLS session of its login instead of making a
        // full handshake each (the connect rows make those).
        if (is_https(op.mode) && op.needs_session && ds_is_connected()) return;
        ds_disconnect();
        const bool keep = op.mode == Mode::KeepAlive || op.mode == Mode::HttpsKeepAlive;
        {
            std::lock_guard<std::mutex> lock(nas.mu);
            nas.keep = keep;
            nas.relogin = op.mode == Mode::Relogin;
        }
        ASSERT_EQ(ds_set_keepalive(keep ? 1 : 0), 0);
        ASSERT_EQ(ds_set_auto_relogin(op.mode == Mode::Relogin ? 1 : 0), 0);
        ASSERT_EQ(is_https(op.mode)
                      ? ds_set_tls(2, fake::fingerprint_of(identity().cert.get()).c_str())
                      : ds_set_tls(0, nullptr),
                  0);
        g_port = is_https(op.mode) ? tls.port() : server.port();
        if (op.needs_session) {
            ASSERT_EQ(ds_connect("127.0.0.1", g_port, "admin", "pw"), 0) << ds_last_error();
        }
        std::lock_guard<std::mutex> lock(nas.mu);
        nas.ended = "S" + std::to_string(nas.logins);
    }

    NasState nas;
    fake::FakeServer server;
    // Tickets, so that the calls of a session resume its TLS session.
    fake::TlsServer tls{identity(), server.port(), {2, false}};
    TorrentFile torrent;
};

TEST_P(AllocFailure, EachAllocationFailingInTurnSucceedsOrFailsCleanly) {
    const Operation& op = GetParam();
    prepare(op);
    // Twice unarmed: the thread's own texts and kept state exist before the
    // counted runs, as in a host that has called the library before.
    op.call(torrent.path().c_str());
    prepare(op);
    const std::string expected = op.call(torrent.path().c_str()).shown();
    ASSERT_STREQ(ds_last_error(), "") << op.name;
    ASSERT_FALSE(op.is_failure(expected)) << op.name << ": " << expected;

    std::size_t failed_runs = 0;
    for (std::size_t n = 1; n <= kMostAllocations; ++n) {
        prepare(op);
        alloc_shim::arm(n);
        const Result result = op.call(torrent.path().c_str());
        const std::size_t made = alloc_shim::disarm();
        const std::string got = result.shown();
        const std::string error = ds_last_error();
        if (!alloc_shim::injected()) {
            // Fewer allocations than n: every one of them has been failed.
            EXPECT_EQ(got, expected) << op.name;
            EXPECT_EQ(error, "") << op.name;
            EXPECT_GT(failed_runs, 0u) << op.name << ": no allocation counted (" << made << ")";
            return;
        }
        ++failed_runs;
        if (error.empty()) {
            if (!op.partial || got != op.partial) {
                EXPECT_EQ(got, expected) << op.name << ", allocation " << n;
            }
            continue;
        }
        EXPECT_TRUE(op.is_failure(got)) << op.name << ", allocation " << n << ": " << got;
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_MEMORY)
            << op.name << ", allocation " << n << ": " << error;
        EXPECT_NE(error.find("Out of memory"), std::string::npos)
            << op.name << ", allocation " << n << ": " << error;
        if (::testing::Test::HasFailure()) return;
    }
    ADD_FAILURE() << op.name << ": more than " << kMostAllocations << " allocations";
}

std::string name_of(const ::testing::TestParamInfo<Operation>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocFailure, ::testing::ValuesIn(kOperations), name_of);
INSTANTIATE_TEST_SUITE_P(MoreOperations, AllocFailure, ::testing::ValuesIn(kMoreOperations),
                         name_of);

}  // namespace
