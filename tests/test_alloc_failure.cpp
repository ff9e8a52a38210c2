// Every operation with each of its allocations failing in turn, as libcurl's
// torture runs and yyjson's allocator tests do: a run either gives exactly
// what the run without a failure gives, or fails cleanly with kind
// DS_ERR_MEMORY, an "Out of memory" text and the operation's fallback. Under
// AddressSanitizer the leak check at exit covers every failed run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "support/alloc_shim.h"
#include "support/fake_server.h"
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
        return data_reply(R"({"version":3000,"version_string":"3.0","is_manager":true})");
    }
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
    if (asks("method=pause")) return data_reply(R"([{"id":"dbid_1","error":0}])");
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

// No operation makes anywhere near this many allocations.
constexpr std::size_t kMostAllocations = 100000;

class AllocFailure : public ::testing::TestWithParam<Operation> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(torrent.path().empty());
        server.set_handler([](const fake::Request& rq) { return json(reply_for(rq)); });
        g_port = server.port();
    }
    void TearDown() override { ds_disconnect(); }

    // The session the operation needs, opened without failures.
    void prepare(const Operation& op) {
        ds_disconnect();
        if (op.needs_session) {
            ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "pw"), 0);
        }
    }

    fake::FakeServer server;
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
        if (c == ' ') c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocFailure, ::testing::ValuesIn(kOperations), name_of);

}  // namespace
