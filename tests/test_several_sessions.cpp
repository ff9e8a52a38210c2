// Several sessions in one process: made, chosen per thread and freed, each
// with its own NAS, settings and relogin, session 0 untouched by the others.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "synods.h"
#include "synology/core/core.h"
#include "synology/core/test_hooks.h"

using fake::json;

namespace {

std::string login_reply(const std::string& sid) {
    return R"({"success":true,"data":{"sid":")" + sid + "\"}}";
}

bool is_login(const fake::Request& r) {
    return r.method == "POST" && r.body.find("method=login") != std::string::npos;
}

// The text after `from` up to the first of `to`, or "".
std::string between(const std::string& text, const std::string& from, const char* to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + from.size();
    return text.substr(start, text.find_first_of(to, start) - start);
}

// The session id a request carries: in its query, or in its form or
// multipart body (the version 1 create requests).
std::string sid_of(const fake::Request& r) {
    std::string sid = r.query("_sid");
    if (sid.empty()) sid = between("&" + r.body, "&_sid=", "&");
    if (sid.empty()) sid = between(r.body, "name=\"_sid\"\r\n\r\n", "\r");
    return sid;
}

// A fake NAS named by its number: each login hands out a session id of its
// own ("N<nas>S<login>"), every other request must carry one it handed out,
// in its query and its cookie alike, and gets {"nas":<nas>} back.
class NamedNas {
  public:
    // keeping: a server that serves connections at once and keeps each open
    // for as long as the client asks.
    explicit NamedNas(int number, bool keeping = false)
        : server(false, keeping), number_(number), keeping_(keeping) {
        server.set_handler([this](const fake::Request& r) {
            fake::Step step = answer(r);
            step.keep = keeping_ && r.header("Connection") == "keep-alive";
            return step;
        });
    }
    fake::Step answer(const fake::Request& r) {
        std::lock_guard<std::mutex> lock(mu_);
        if (is_login(r)) {
            const std::string sid =
                "N" + std::to_string(number_) + "S" + std::to_string(handed_out_.size() + 1);
            handed_out_.insert(sid);
            return json(login_reply(sid));
        }
        const std::string sid = sid_of(r);
        if (handed_out_.count(sid) == 0 || r.header("Cookie") != "id=" + sid) {
            if (strangers_.empty()) strangers_ = r.target + " / " + r.header("Cookie");
            return json(R"({"success":false,"error":{"code":119}})");
        }
        if (r.query("method") == "logout") return json(R"({"success":true})");
        return json(R"({"success":true,"data":{"nas":)" + std::to_string(number_) + "}}");
    }
    std::string result() const { return R"({"nas":)" + std::to_string(number_) + "}"; }
    // The first request that carried a session id this NAS never handed out.
    std::string stranger() {
        std::lock_guard<std::mutex> lock(mu_);
        return strangers_;
    }
    int connect() { return ds_connect("127.0.0.1", server.port(), "admin", "pw"); }

    fake::FakeServer server;

  private:
    const int number_;
    const bool keeping_;
    std::mutex mu_;
    std::set<std::string> handed_out_;
    std::string strangers_;
};

// Every session a test made is freed when it ends, so the limit test counts
// only its own.
class Sessions : public ::testing::Test {
  protected:
    void TearDown() override {
        ds_session_use(0);
        for (int id : made) ds_session_free(id);
        ds_disconnect();
    }
    int make() {
        const int id = ds_session_new();
        EXPECT_GT(id, 0) << ds_last_error();
        made.push_back(id);
        return id;
    }
    std::vector<int> made;
};

TEST_F(Sessions, IdsAreNeverHandedOutTwice) {
    EXPECT_EQ(ds_session_current(), 0);
    const int first = make();
    const int second = make();
    EXPECT_GT(second, first);
    // Making one does not choose it.
    EXPECT_EQ(ds_session_current(), 0);
    EXPECT_EQ(ds_session_free(first), 0);
    EXPECT_STREQ(ds_last_error(), "");
    const int third = make();
    EXPECT_GT(third, second);
    EXPECT_NE(third, first);

    ASSERT_EQ(ds_session_use(second), 0);
    EXPECT_EQ(ds_session_current(), second);
    // A thread starts on session 0 whatever others chose.
    int there = -1;
    std::thread([&] { there = ds_session_current(); }).join();
    EXPECT_EQ(there, 0);
    ASSERT_EQ(ds_session_use(0), 0);
    EXPECT_EQ(ds_session_current(), 0);
}

TEST_F(Sessions, UnknownAndFreedIdsAreRefused) {
    const int freed = make();
    ASSERT_EQ(ds_session_free(freed), 0);
    const int never = freed + 1000;
    const struct {
        std::function<int()> call;
        std::string error;
    } cases[] = {
        {[&] { return ds_session_use(freed); }, "No session " + std::to_string(freed)},
        {[&] { return ds_session_use(never); }, "No session " + std::to_string(never)},
        {[] { return ds_session_use(-3); }, "No session -3"},
        {[&] { return ds_session_free(freed); }, "No session " + std::to_string(freed)},
        {[&] { return ds_session_free(never); }, "No session " + std::to_string(never)},
        {[] { return ds_session_free(0); }, "Session 0 cannot be freed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
        // The choice stays; reading it changes no error text.
        EXPECT_EQ(ds_session_current(), 0);
        EXPECT_EQ(ds_last_error(), c.error);
    }
}

TEST_F(Sessions, AtMost65535BesidesSessionZero) {
    for (int i = 0; i < 65535; ++i) {
        const int id = ds_session_new();
        ASSERT_GT(id, 0) << i << ": " << ds_last_error();
        made.push_back(id);
    }
    EXPECT_EQ(ds_session_new(), -1);
    EXPECT_STREQ(ds_last_error(), "Too many sessions (limit 65535)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    // Freeing one makes room for one, with a new id.
    ASSERT_EQ(ds_session_free(made.front()), 0);
    const int again = ds_session_new();
    EXPECT_GT(again, made.back());
    made.push_back(again);
    EXPECT_EQ(ds_session_new(), -1);
}

// Ids are never handed out twice: once the last was, none is left, however
// few sessions live, and the text says so.
TEST_F(Sessions, IdsUsedUpSaySo) {
    const int probe = ds_session_new();
    ASSERT_GT(probe, 0) << ds_last_error();
    ASSERT_EQ(ds_session_free(probe), 0);
    synods::test_hooks::set_next_session_id(INT_MAX - 1);
    const int last = ds_session_new();
    EXPECT_EQ(last, INT_MAX - 1);
    EXPECT_EQ(ds_session_free(last), 0);
    EXPECT_EQ(ds_session_new(), -1);
    EXPECT_STREQ(ds_last_error(), "Session ids used up (2147483646 made in this process)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    // The rest of the program goes on with ids never handed out.
    synods::test_hooks::set_next_session_id(probe + 1);
}

TEST_F(Sessions, ANewSessionHasTheSettingsOfLoad) {
    // Session 0 set otherwise first.
    ASSERT_EQ(ds_set_timeout(33), 0);
    ASSERT_EQ(ds_set_deadline(44), 0);
    ASSERT_EQ(ds_set_reply_limit(2LL << 20), 0);
    ASSERT_EQ(ds_set_keepalive(1), 0);
    ASSERT_EQ(ds_set_auto_relogin(1), 0);
    ASSERT_EQ(ds_set_device_id("DEV"), 0);
    ASSERT_EQ(ds_set_device_name("zero"), 0);
    const synods::SessionPtr zero = synods::current_session();

    ASSERT_EQ(ds_session_use(make()), 0);
    const synods::SessionPtr fresh = synods::current_session();
    EXPECT_EQ(fresh->settings.timeout_sec, 10);
    EXPECT_EQ(fresh->settings.deadline_sec, 300);
    EXPECT_EQ(fresh->settings.reply_limit, 256ull << 20);
    EXPECT_EQ(fresh->settings.tls, synods::http::TlsMode::Plain);
    EXPECT_FALSE(fresh->settings.keep_alive);
    EXPECT_FALSE(fresh->login.auto_relogin);
    EXPECT_EQ(fresh->login.device_id, "");
    EXPECT_EQ(fresh->login.device_name, "synods");
    EXPECT_FALSE(fresh->connected());
    // Connections kept for one session never serve another.
    EXPECT_NE(fresh->epoch, zero->epoch);
    EXPECT_EQ(ds_is_connected(), 0);
    EXPECT_STREQ(ds_device_id(), "");

    // On the wire: a plain login, the connection closed after it.
    NamedNas nas(1);
    ASSERT_EQ(nas.connect(), 0) << ds_last_error();
    const fake::Request login = nas.server.last_request();
    EXPECT_EQ(login.body,
              "api=SYNO.API.Auth&version=3&method=login&account=admin&passwd=pw"
              "&session=DownloadStation&format=sid");
    EXPECT_EQ(login.header("Connection"), "close");

    ASSERT_EQ(ds_session_use(0), 0);
    EXPECT_EQ(synods::current_session(), zero);
    ds_set_timeout(10);
    ds_set_deadline(300);
    ds_set_reply_limit(256LL << 20);
    ds_set_keepalive(0);
    ds_set_auto_relogin(0);
    ds_set_device_id(nullptr);
    ds_set_device_name("synods");
}

TEST_F(Sessions, OneThreadAlternatingGetsEachNasItsOwnAnswers) {
    NamedNas zero(0), one(1), two(2);
    ASSERT_EQ(zero.connect(), 0);
    const int a = make(), b = make();
    ASSERT_EQ(ds_session_use(a), 0);
    ASSERT_EQ(one.connect(), 0);
    ASSERT_EQ(ds_set_keepalive(1), 0);
    ASSERT_EQ(ds_session_use(b), 0);
    ASSERT_EQ(two.connect(), 0);
    ASSERT_EQ(ds_set_timeout(20), 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(ds_session_use(i % 2 ? b : a), 0);
        EXPECT_EQ(std::string(ds_info()), (i % 2 ? two : one).result()) << ds_last_error();
        EXPECT_EQ(ds_is_connected(), 1);
    }
    // Each setting stayed with its session.
    ASSERT_EQ(ds_session_use(a), 0);
    EXPECT_TRUE(synods::current_session()->settings.keep_alive);
    EXPECT_EQ(synods::current_session()->settings.timeout_sec, 10);
    ASSERT_EQ(ds_session_use(b), 0);
    EXPECT_FALSE(synods::current_session()->settings.keep_alive);
    EXPECT_EQ(synods::current_session()->settings.timeout_sec, 20);
    EXPECT_EQ(one.stranger(), "");
    EXPECT_EQ(two.stranger(), "");
    EXPECT_EQ(one.server.request_count(), 11u);
    EXPECT_EQ(two.server.request_count(), 11u);

    // Session 0 kept its own login and settings through all of it.
    ASSERT_EQ(ds_session_use(0), 0);
    EXPECT_EQ(ds_is_connected(), 1);
    EXPECT_FALSE(synods::current_session()->settings.keep_alive);
    EXPECT_EQ(synods::current_session()->settings.timeout_sec, 10);
    EXPECT_EQ(std::string(ds_info()), zero.result());
    EXPECT_EQ(zero.server.request_count(), 2u);
    EXPECT_EQ(zero.stranger(), "");
}

// A small torrent file for the upload, made once.
const char* torrent_file() {
    static const std::string path = [] {
        const std::string p = ::testing::TempDir() + "synods-sessions.torrent";
        std::ofstream(p, std::ios::binary) << "d4:infod6:lengthi1e4:name1:aee";
        return p;
    }();
    return path.c_str();
}

// Every call that acts on the thread's session: a thread whose session was
// freed gets the same failure from each, and nothing is sent.
const struct {
    const char* name;
    std::function<bool()> fails;  // true when the call returned its failure value
    bool asks_nas;                // an operation: a request to the session's NAS
} kEveryCall[] = {
    {"connect", [] { return ds_connect("127.0.0.1", 1, "u", "p") == -1; }, false},
    {"connect_otp", [] { return ds_connect_otp("127.0.0.1", 1, "u", "p", "1") == -1; }, false},
    {"disconnect", [] { return ds_disconnect() == -1; }, false},
    {"ping", [] { return ds_ping() == 0; }, true},
    {"info", [] { return std::string(ds_info()) == "{}"; }, true},
    {"stats", [] { return std::string(ds_stats()) == "{}"; }, true},
    {"config", [] { return std::string(ds_get_config()) == "{}"; }, true},
    {"speed limit", [] { return ds_set_speed_limit(1, 1) == -1; }, true},
    {"list", [] { return std::string(ds_list_tasks()) == "[]"; }, true},
    {"list filtered", [] { return std::string(ds_list_tasks_filtered("paused")) == "[]"; }, true},
    {"get task", [] { return std::string(ds_get_task("dbid_1")) == "{}"; }, true},
    {"task details", [] { return std::string(ds_task_details("dbid_1")) == "{}"; }, true},
    {"pause", [] { return ds_pause("dbid_1") == -1; }, true},
    {"resume", [] { return ds_resume("dbid_1") == -1; }, true},
    {"delete", [] { return ds_delete("dbid_1", 1) == -1; }, true},
    {"move", [] { return ds_set_destination("dbid_1", "video") == -1; }, true},
    {"pause all", [] { return ds_pause_all() == -1; }, true},
    {"resume all", [] { return ds_resume_all() == -1; }, true},
    {"delete completed", [] { return ds_delete_completed() == -1; }, true},
    {"add", [] { return ds_add_url("magnet:?x", nullptr) == -1; }, true},
    {"add several", [] { return ds_add_urls("magnet:?x\nmagnet:?y", nullptr) == -1; }, true},
    {"create", [] { return std::string(ds_create_task("magnet:?x", nullptr)).empty(); }, true},
    {"upload", [] { return ds_add_torrent(torrent_file(), nullptr) == -1; }, true},
    {"destination", [] { return std::string(ds_get_default_destination()).empty(); }, true},
    {"set destination", [] { return ds_set_default_destination("video") == -1; }, true},
    {"schedule", [] { return std::string(ds_schedule()) == "{}"; }, true},
    {"set schedule", [] { return ds_set_schedule(1, 0) == -1; }, true},
    {"shares", [] { return std::string(ds_list_shares()) == "[]"; }, true},
    {"folders", [] { return std::string(ds_list_folders("/video")) == "[]"; }, true},
    {"search", [] { return std::string(ds_search_start("debian")).empty(); }, true},
    {"search results", [] { return std::string(ds_search_results("s1", 0, -1)) == "{}"; }, true},
    {"search clean", [] { return ds_search_clean("s1") == -1; }, true},
    {"search engines", [] { return std::string(ds_search_modules()) == "{}"; }, true},
    {"rss sites", [] { return std::string(ds_rss_sites()) == "{}"; }, true},
    {"rss refresh", [] { return ds_rss_refresh("1") == -1; }, true},
    {"rss items", [] { return std::string(ds_rss_items("1", 0, -1)) == "{}"; }, true},
    {"device id", [] { return std::string(ds_device_id()).empty(); }, false},
    {"fingerprint", [] { return std::string(ds_server_fingerprint("127.0.0.1", 1)).empty(); },
     false},
    {"timeout", [] { return ds_set_timeout(20) == -1; }, false},
    {"deadline", [] { return ds_set_deadline(20) == -1; }, false},
    {"reply limit", [] { return ds_set_reply_limit(2LL << 20) == -1; }, false},
    {"tls", [] { return ds_set_tls(0, nullptr) == -1; }, false},
    {"keepalive", [] { return ds_set_keepalive(1) == -1; }, false},
    {"relogin", [] { return ds_set_auto_relogin(1) == -1; }, false},
    {"set device id", [] { return ds_set_device_id("D") == -1; }, false},
    {"device name", [] { return ds_set_device_name("n") == -1; }, false},
};

TEST_F(Sessions, FreeingLetsARunningCallFinishAndEndsTheThreadsNextOnes) {
    NamedNas nas(1);
    const int id = make();
    const std::string freed = "Session " + std::to_string(id) + " was freed";
    std::promise<void> was_freed;
    std::string during, after;
    std::thread caller([&] {
        ASSERT_EQ(ds_session_use(id), 0);
        ASSERT_EQ(nas.connect(), 0);
        // The answer comes slowly; the session is freed meanwhile.
        nas.server.push(
            fake::Step{fake::Action::Drip, fake::http_ok(R"({"success":true,"data":1})"), 15});
        during = ds_info();
        was_freed.get_future().wait();
        const std::size_t sent = nas.server.request_count();
        for (const auto& call : kEveryCall) {
            EXPECT_TRUE(call.fails()) << call.name;
            EXPECT_EQ(ds_last_error(), freed) << call.name;
            EXPECT_EQ(ds_last_error_kind(), DS_ERR_NOT_CONNECTED) << call.name;
            // Reading the state changes no error text.
            EXPECT_EQ(ds_is_connected(), 0) << call.name;
            EXPECT_EQ(ds_session_current(), id) << call.name;
            EXPECT_EQ(ds_last_error(), freed) << call.name;
        }
        EXPECT_EQ(nas.server.request_count(), sent);
        // Until the thread chooses another.
        ASSERT_EQ(ds_session_use(0), 0);
        EXPECT_EQ(ds_set_timeout(10), 0);
        after = ds_last_error();
    });
    while (nas.server.request_count() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ds_session_free(id), 0);
    EXPECT_STREQ(ds_last_error(), "");
    was_freed.set_value();
    caller.join();
    EXPECT_EQ(during, "1");
    EXPECT_EQ(after, "");
    // It was logged out, with its own id.
    const fake::Request logout = nas.server.requests().at(2);
    EXPECT_EQ(logout.query("method"), "logout");
    EXPECT_EQ(logout.query("_sid"), "N1S1");
    EXPECT_EQ(nas.stranger(), "");
    made.clear();
}

// Every operation, the newest ones too, asks the NAS of the calling thread's
// session with that session's id, and leaves session 0's NAS alone.
TEST_F(Sessions, EveryOperationAsksTheNasOfTheThreadsSession) {
    NamedNas zero(0), one(1);
    ASSERT_EQ(zero.connect(), 0);
    ASSERT_EQ(ds_session_use(make()), 0);
    ASSERT_EQ(one.connect(), 0);
    for (const auto& call : kEveryCall) {
        if (!call.asks_nas) continue;
        const std::size_t before = one.server.request_count();
        call.fails();
        EXPECT_GT(one.server.request_count(), before) << call.name;
        EXPECT_EQ(ds_is_connected(), 1) << call.name;
    }
    EXPECT_EQ(one.stranger(), "");
    EXPECT_EQ(zero.server.request_count(), 1u);
    ASSERT_EQ(ds_session_use(0), 0);
    EXPECT_EQ(std::string(ds_info()), zero.result());
}

// Freeing or disconnecting a session ends the connections every thread kept
// for it on that thread's next call, also on one that sends nothing: on the
// ended session itself, or on another that is not connected.
TEST_F(Sessions, EndingASessionClosesEveryThreadsKeptConnectionOnItsNextCall) {
    struct Case {
        const char* name;
        bool free;
    } cases[] = {{"freed", true}, {"disconnected", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedNas nas(1, true);
        const int id = make();
        ASSERT_EQ(ds_session_use(id), 0);
        ASSERT_EQ(ds_set_keepalive(1), 0);
        ASSERT_EQ(nas.connect(), 0);
        const std::string on_it =
            c.free ? "Session " + std::to_string(id) + " was freed" : "Not connected to NAS";
        std::promise<void> ended, may_end;
        std::shared_future<void> ended_now = ended.get_future().share();
        std::shared_future<void> end_now = may_end.get_future().share();
        std::atomic<int> kept{0}, called{0};
        auto keeper = [&](bool stays) {
            return std::thread([&, stays] {
                ds_session_use(id);
                EXPECT_EQ(std::string(ds_info()), nas.result()) << ds_last_error();
                ++kept;
                ended_now.wait();
                if (stays) {
                    EXPECT_STREQ(ds_info(), "{}");
                    EXPECT_EQ(ds_last_error(), on_it);
                } else {
                    ds_session_use(0);
                    EXPECT_STREQ(ds_list_tasks(), "[]");
                    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
                }
                ++called;
                // Alive until the server was looked at: a thread's end
                // closes its connections too.
                end_now.wait();
            });
        };
        std::thread stays = keeper(true), leaves = keeper(false);
        while (kept < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // This thread's own connection carries the logout and closes with it.
        if (c.free) {
            ASSERT_EQ(ds_session_free(id), 0);
            made.pop_back();
        } else {
            ASSERT_EQ(ds_disconnect(), 0);
        }
        ended.set_value();
        while (called < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Every connection the server saw, closed by the library.
        int opened = 0;
        for (const fake::Request& r : nas.server.requests())
            opened = std::max(opened, r.connection);
        EXPECT_GE(opened, 3);
        for (int i = 0; i < 300 && nas.server.closed_by_client() < opened; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(nas.server.closed_by_client(), opened);
        may_end.set_value();
        stays.join();
        leaves.join();
        ASSERT_EQ(ds_session_use(0), 0);
    }
}

// ds_server_fingerprint() waits as long as the thread's session says.
TEST_F(Sessions, TheFingerprintWaitsByTheThreadsSession) {
    // Connections are taken but never answered: the handshake cannot finish.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), len), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len), 0);
    const int port = ntohs(address.sin_port);
    ASSERT_EQ(ds_set_timeout(30), 0);
    ASSERT_EQ(ds_session_use(make()), 0);
    ASSERT_EQ(ds_set_timeout(1), 0);
    EXPECT_STREQ(ds_server_fingerprint("127.0.0.1", port), "");
    EXPECT_EQ(ds_last_error(), "TLS handshake with 127.0.0.1:" + std::to_string(port) +
                                   " not complete after 1 seconds");
    ::close(listener);
    ASSERT_EQ(ds_session_use(0), 0);
    EXPECT_EQ(ds_set_timeout(10), 0);
}

// The check the transport makes before it reuses a kept connection.
TEST_F(Sessions, KeptConnectionsServeOnlyTheirSessionsCurrentEpoch) {
    const int id = make();
    ASSERT_EQ(ds_session_use(id), 0);
    const std::uint64_t epoch = synods::current_session()->epoch;
    const std::uint64_t owner = static_cast<std::uint64_t>(id);
    EXPECT_TRUE(synods::kept_connection_current(owner, epoch));
    EXPECT_FALSE(synods::kept_connection_current(owner, epoch + 1));
    EXPECT_FALSE(synods::kept_connection_current(owner + 1000, epoch));
    // Checked from a thread on another session too.
    bool elsewhere = false;
    std::thread([&] { elsewhere = synods::kept_connection_current(owner, epoch); }).join();
    EXPECT_TRUE(elsewhere);
    ASSERT_EQ(ds_set_keepalive(1), 0);
    EXPECT_FALSE(synods::kept_connection_current(owner, epoch));
    const std::uint64_t moved = synods::current_session()->epoch;
    EXPECT_TRUE(synods::kept_connection_current(owner, moved));
    ASSERT_EQ(ds_session_free(id), 0);
    EXPECT_FALSE(synods::kept_connection_current(owner, moved));
    made.clear();
    ds_session_use(0);
    EXPECT_TRUE(synods::kept_connection_current(0, synods::current_session()->epoch));
}

std::string refusal(int code) {
    return R"({"success":false,"error":{"code":)" + std::to_string(code) + "}}";
}

// One session logs in again while another is used, and two renewing at
// once do not wait for each other: each renews only itself.
TEST_F(Sessions, ReloginRenewsOnlyItsOwnSessionAndWaitsForNoOther) {
    fake::FakeServer nas_a, nas_b;
    std::mutex mu;
    std::condition_variable changed;
    bool a_login_reached = false, a_login_released = false;
    int a_logins = 0;
    nas_a.set_handler([&](const fake::Request& r) {
        if (!is_login(r))
            return json(r.query("_sid") == "A2" ? R"({"success":true,"data":"a"})" : refusal(119));
        std::unique_lock<std::mutex> lock(mu);
        if (++a_logins == 2) {
            a_login_reached = true;
            changed.notify_all();
            changed.wait(lock, [&] { return a_login_released; });
        }
        return json(login_reply("A" + std::to_string(a_logins)));
    });
    int b_logins = 0;
    nas_b.set_handler([&](const fake::Request& r) {
        std::lock_guard<std::mutex> lock(mu);
        if (is_login(r)) return json(login_reply("B" + std::to_string(++b_logins)));
        // The first session of B ends after one request.
        return json(r.query("_sid") == "B2" ? R"({"success":true,"data":"b"})" : refusal(106));
    });
    const int a = make(), b = make();
    for (auto [id, server] : {std::pair{a, &nas_a}, std::pair{b, &nas_b}}) {
        ASSERT_EQ(ds_session_use(id), 0);
        ASSERT_EQ(ds_set_auto_relogin(1), 0);
        ASSERT_EQ(ds_connect("127.0.0.1", server->port(), "admin", "pw"), 0) << ds_last_error();
    }
    std::string on_a;
    std::thread thread_a([&] {
        ds_session_use(a);
        on_a = ds_info();
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        changed.wait(lock, [&] { return a_login_reached; });
    }
    // While A's login is held, B ends and is renewed on its own.
    auto on_b = std::async(std::launch::async, [&] {
        ds_session_use(b);
        const std::string got = ds_info();
        return got + " " + synods::current_session()->sid + " " + ds_last_error();
    });
    const bool b_finished = on_b.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(mu);
        a_login_released = true;
        changed.notify_all();
    }
    thread_a.join();
    ASSERT_TRUE(b_finished);
    EXPECT_EQ(on_b.get(), "\"b\" B2 ");
    EXPECT_EQ(on_a, "\"a\"");
    ds_session_use(a);
    EXPECT_EQ(synods::current_session()->sid, "A2");
    // Session 0 was never part of it.
    ds_session_use(0);
    EXPECT_EQ(ds_is_connected(), 0);
    for (const fake::Request& r : nas_b.requests())
        EXPECT_EQ(r.raw.find("id=A"), std::string::npos);
}

// A call running on a session that is freed meanwhile cannot log it in
// again: not before its login (the session is gone when the NAS refuses the
// call), nor with a login already on its way (that session is logged out).
TEST_F(Sessions, ACallOnAFreedSessionNeverLogsItInAgain) {
    for (const bool during_login : {false, true}) {
        SCOPED_TRACE(during_login ? "freed during the login" : "freed before the login");
        fake::FakeServer nas(false, true);
        std::mutex mu;
        std::condition_variable changed;
        int logins = 0;
        bool refused = false, login_held = false, login_free = false;
        nas.set_handler([&](const fake::Request& r) {
            std::unique_lock<std::mutex> lock(mu);
            if (is_login(r)) {
                if (++logins == 2) {
                    login_held = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return login_free; });
                }
                return json(login_reply("S" + std::to_string(logins)));
            }
            if (r.query("method") == "logout") return json(R"({"success":true})");
            if (!during_login) {
                // The refusal comes once the session is gone.
                refused = true;
                changed.notify_all();
                changed.wait(lock, [&] { return login_free; });
            }
            return json(refusal(119));
        });
        const int id = make();
        made.pop_back();
        std::string error;
        std::thread caller([&] {
            ds_session_use(id);
            ASSERT_EQ(ds_set_auto_relogin(1), 0);
            ASSERT_EQ(ds_connect("127.0.0.1", nas.port(), "admin", "pw"), 0) << ds_last_error();
            EXPECT_STREQ(ds_info(), "{}");
            error = ds_last_error();
        });
        {
            std::unique_lock<std::mutex> lock(mu);
            changed.wait(lock, [&] { return during_login ? login_held : refused; });
        }
        EXPECT_EQ(ds_session_free(id), 0);
        {
            std::lock_guard<std::mutex> lock(mu);
            login_free = true;
            changed.notify_all();
        }
        caller.join();
        EXPECT_EQ(error, "Not connected to NAS");
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(logins, during_login ? 2 : 1);
        // The session of the login that lost is logged out, and used for
        // nothing else.
        int uses_of_s2 = 0;
        for (const fake::Request& r : nas.requests()) {
            if (r.query("_sid") != "S2") continue;
            EXPECT_EQ(r.query("method"), "logout") << r.target;
            ++uses_of_s2;
        }
        EXPECT_EQ(uses_of_s2, during_login ? 1 : 0);
    }
}

// A NAS on older firmware has no version 2 create: the session that found
// out goes to version 1 at once from then on, through a relogin too, until
// its next ds_connect(); another session still asks version 2 first.
TEST_F(Sessions, CreatingByVersion1IsTheChoiceOfTheSessionThatFoundIt) {
    fake::FakeServer old_nas, new_nas;
    std::mutex mu;
    int old_logins = 0, old_v2_asked = 0;
    bool old_ended = false;
    old_nas.set_handler([&](const fake::Request& r) {
        std::lock_guard<std::mutex> lock(mu);
        if (is_login(r)) {
            old_ended = false;
            return json(login_reply("OLD" + std::to_string(++old_logins)));
        }
        if (old_ended) return json(refusal(119));
        if (r.target.rfind("/webapi/entry.cgi?_sid=", 0) == 0) {
            ++old_v2_asked;
            return json(refusal(102));
        }
        if (r.query("method") == "list") {
            return json(R"({"success":true,"data":{"tasks":[{"id":"old_task","additional":)"
                        R"({"detail":{"uri":"magnet:?xt=a","create_time":1}}}]}})");
        }
        return json(R"({"success":true})");
    });
    new_nas.set_handler([](const fake::Request& r) {
        if (is_login(r)) return json(login_reply("NEW"));
        if (r.target == "/webapi/entry.cgi?_sid=NEW")
            return json(R"({"success":true,"data":{"task_id":["new_task"]}})");
        return json(refusal(101));
    });
    const int a = make(), b = make();
    ASSERT_EQ(ds_session_use(a), 0);
    ASSERT_EQ(ds_set_auto_relogin(1), 0);
    ASSERT_EQ(ds_connect("127.0.0.1", old_nas.port(), "admin", "pw"), 0);
    EXPECT_STREQ(ds_create_task("magnet:?xt=a", nullptr), "old_task") << ds_last_error();
    ASSERT_EQ(ds_session_use(b), 0);
    ASSERT_EQ(ds_connect("127.0.0.1", new_nas.port(), "admin", "pw"), 0);
    EXPECT_STREQ(ds_create_task("magnet:?xt=b", nullptr), "new_task") << ds_last_error();

    ASSERT_EQ(ds_session_use(a), 0);
    EXPECT_STREQ(ds_create_task("magnet:?xt=a", nullptr), "old_task") << ds_last_error();
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(old_v2_asked, 1);
        old_ended = true;
    }
    // Logged in again on the way: still version 1 at once.
    EXPECT_STREQ(ds_create_task("magnet:?xt=a", nullptr), "old_task") << ds_last_error();
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(old_logins, 2);
        EXPECT_EQ(old_v2_asked, 1);
    }
    EXPECT_EQ(synods::current_session()->sid, "OLD2");
    // A new connect asks again.
    ASSERT_EQ(ds_connect("127.0.0.1", old_nas.port(), "admin", "pw"), 0);
    EXPECT_STREQ(ds_create_task("magnet:?xt=a", nullptr), "old_task") << ds_last_error();
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(old_v2_asked, 2);
}

// Sixteen threads over four sessions, each on its own NAS, while the
// sessions are logged out and in again and their kept connections change:
// every answer is its own NAS's or a clean "not connected", and no request
// ever carries another NAS's session id.
TEST_F(Sessions, SixteenThreadsOverFourSessionsWithChurn) {
    constexpr int kSessions = 4;
    constexpr int kThreads = 16;
    constexpr int kRounds = 60;
    NamedNas zero(0);
    ASSERT_EQ(zero.connect(), 0);
    std::vector<std::unique_ptr<NamedNas>> nases;
    std::vector<int> ids;
    for (int k = 0; k < kSessions; ++k) {
        nases.push_back(std::make_unique<NamedNas>(k + 1));
        ids.push_back(make());
        ASSERT_EQ(ds_session_use(ids.back()), 0);
        ASSERT_EQ(ds_set_keepalive(1), 0);
        ASSERT_EQ(nases.back()->connect(), 0) << ds_last_error();
    }
    ASSERT_EQ(ds_session_use(0), 0);
    std::atomic<bool> done{false};
    std::vector<std::string> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const int k = t % kSessions;
            ASSERT_EQ(ds_session_use(ids[k]), 0);
            for (int i = 0; i < kRounds; ++i) {
                bool ok = false;
                switch ((t + i) % 3) {
                    case 0: ok = std::string(ds_info()) == nases[k]->result(); break;
                    case 1: ok = ds_ping() == 1; break;
                    case 2: ok = ds_set_timeout(5 + i % 3) == 0 && ds_session_current() == ids[k];
                }
                if (!ok && ds_last_error_kind() != DS_ERR_NOT_CONNECTED && faults[t].empty()) {
                    faults[t] = ds_last_error();
                }
            }
        });
    }
    std::thread churn([&] {
        for (int i = 0; i < 12 && !done; ++i) {
            const int k = i % kSessions;
            ds_session_use(ids[k]);
            ds_disconnect();
            ds_set_keepalive(i % 2);
            nases[k]->connect();
        }
    });
    for (std::thread& thread : threads) thread.join();
    done = true;
    churn.join();
    for (const std::string& fault : faults) EXPECT_EQ(fault, "");
    for (const auto& nas : nases) EXPECT_EQ(nas->stranger(), "");
    // Session 0 is as it was.
    ASSERT_EQ(ds_session_use(0), 0);
    EXPECT_EQ(ds_is_connected(), 1);
    EXPECT_EQ(synods::current_session()->settings.timeout_sec, 10);
    EXPECT_EQ(std::string(ds_info()), zero.result());
    EXPECT_EQ(zero.stranger(), "");
}

}  // namespace
