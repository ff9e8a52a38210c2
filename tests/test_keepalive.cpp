// Connection reuse: one connection per thread, replaced when the server
// closed it, a request sent once more only when it cannot have been answered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http_client/transport.h"
#include "support/nas.h"
#include "synology/core/session_store.h"

namespace {

using fake::Action;
using fake::json;
using fake::json_keep;
using fake::Step;

constexpr const char kInfo[] = R"({"success":true,"data":{"v":1}})";

class KeepAliveOn : public ::testing::Test {
  protected:
    explicit KeepAliveOn(bool concurrent) : server(false, concurrent) {}
    void SetUp() override {
        ASSERT_EQ(ds_set_keepalive(1), 0);
        server.push(json_keep(R"({"success":true,"data":{"sid":"S1"}})"));
        ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "pw"), 0) << ds_last_error();
    }
    void TearDown() override {
        server.set_handler([](const fake::Request&) { return json(R"({"success":true})"); });
        ds_disconnect();
        ds_set_keepalive(0);
    }
    std::vector<int> connections() const {
        std::vector<int> out;
        for (const auto& r : server.requests()) out.push_back(r.connection);
        return out;
    }
    fake::FakeServer server;
};

class KeepAlive : public KeepAliveOn {
  protected:
    KeepAlive() : KeepAliveOn(false) {}
};

TEST_F(KeepAlive, CallsShareOneConnectionAndSayKeepAlive) {
    for (int i = 0; i < 3; ++i) server.push(json_keep(kInfo));
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(ds_info(), R"({"v":1})") << ds_last_error();
    EXPECT_EQ(connections(), (std::vector<int>{1, 1, 1, 1}));
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("Connection"), "keep-alive");
}

// An exchange of http_request() belongs to no session: the thread's kept
// connection stays.
TEST_F(KeepAlive, HttpRequestLeavesTheSessionsConnection) {
    fake::FakeServer other;
    other.push(json(kInfo));
    server.push(json_keep(kInfo));
    server.push(json_keep(kInfo));
    EXPECT_STREQ(ds_info(), R"({"v":1})") << ds_last_error();
    http_response response{};
    char error[256] = "";
    ASSERT_EQ(http_request("GET", "127.0.0.1", other.port(), "/", nullptr, nullptr, nullptr, 0, 5,
                           &response, error, sizeof error),
              0)
        << error;
    http_response_free(&response);
    EXPECT_STREQ(ds_info(), R"({"v":1})") << ds_last_error();
    EXPECT_EQ(connections(), (std::vector<int>{1, 1, 1}));
}

TEST_F(KeepAlive, OffSendsCloseAndConnectsEachTime) {
    ASSERT_EQ(ds_set_keepalive(0), 0);
    server.push(json(kInfo));
    server.push(json(kInfo));
    EXPECT_STREQ(ds_info(), R"({"v":1})");
    EXPECT_STREQ(ds_info(), R"({"v":1})");
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].header("Connection"), "close");
    EXPECT_NE(sent[1].connection, sent[2].connection);
}

// The server may close a connection while it is idle, or say it will.
TEST_F(KeepAlive, AConnectionTheServerEndedIsReplaced) {
    server.push(json(kInfo));  // answered, then closed by the server
    server.push(json_keep(kInfo));
    server.push(Step{Action::Reply,
                     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(std::strlen(kInfo)) + "\r\n\r\n" + kInfo,
                     0, true});
    server.push(json_keep(kInfo));
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(ds_info(), R"({"v":1})") << ds_last_error();
    EXPECT_EQ(connections(), (std::vector<int>{1, 1, 2, 2, 3}));
}

// Closed by the server just as the request went out: nothing of a reply came,
// so the request goes once more on a new connection, and only once.
TEST_F(KeepAlive, ARequestLostWithTheConnectionIsSentOnceMore) {
    server.push(Step{Action::CloseAtOnce, "", 0});
    server.push(json_keep(kInfo));
    EXPECT_STREQ(ds_info(), R"({"v":1})") << ds_last_error();
    EXPECT_EQ(connections(), (std::vector<int>{1, 1, 2}));

    server.push(Step{Action::CloseAtOnce, "", 0});
    server.push(Step{Action::CloseAtOnce, "", 0});
    EXPECT_STREQ(ds_info(), "{}");
    EXPECT_STREQ(ds_last_error(), "HTTP info request failed: Empty response from server");
    EXPECT_EQ(server.request_count(), 5u);
}

// A request that adds tasks is not idempotent: lost with its connection, it
// may have made the task all the same. It goes on a connection of its own,
// closed after its reply, and never twice; the kept connection stays for
// the next call. The server serves connections at once, so the kept one can
// wait open beside the new one.
class AddingWithKeepAlive : public KeepAliveOn {
  protected:
    AddingWithKeepAlive() : KeepAliveOn(true) {}
};

TEST_F(AddingWithKeepAlive, GoesOnANewConnectionOnceAndLeavesTheKeptOne) {
    char torrent[] = "/tmp/synods-keepalive-XXXXXX";
    const int fd = ::mkstemp(torrent);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "d4:infoe", 8), 8);
    ::close(fd);
    const struct {
        const char* name;
        std::function<bool()> adds;  // true when it reports success
    } cases[] = {
        {"URL", [] { return ds_add_url("magnet:?xt=urn:btih:1", nullptr) == 0; }},
        {"URLs", [] { return ds_add_urls("http://a/1", nullptr) == 1; }},
        {"version 2 create", [] { return ds_create_task("magnet:?xt=urn:btih:2", "v")[0] != 0; }},
        {"torrent", [&] { return ds_add_torrent(torrent, nullptr) == 0; }},
    };
    for (const auto& c : cases) {
        for (const bool answered : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (answered ? ", answered" : ", lost"));
            server.push(json_keep(kInfo));
            EXPECT_STREQ(ds_info(), R"({"v":1})") << ds_last_error();
            const int kept = server.last_request().connection;
            server.clear_requests();
            if (answered) {
                server.push(json_keep(R"({"success":true,"data":{"task_id":["dbid_1"]}})"));
            } else {
                // Read, then closed without a reply: the NAS may have acted.
                server.push(Step{Action::CloseAtOnce, "", 0});
            }
            server.push(json_keep(kInfo));
            EXPECT_EQ(c.adds(), answered) << ds_last_error();
            EXPECT_STREQ(ds_info(), R"({"v":1})") << ds_last_error();
            const auto sent = server.requests();
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0].method, "POST");
            EXPECT_EQ(sent[0].header("Connection"), "close");
            EXPECT_NE(sent[0].connection, kept);
            EXPECT_EQ(sent[1].header("Connection"), "keep-alive");
            EXPECT_EQ(sent[1].connection, kept);
        }
    }
    std::remove(torrent);
}

// Part of a reply came: the server saw the request, so it is never repeated.
TEST_F(KeepAlive, ARequestIsNeverRepeatedAfterPartOfTheReply) {
    server.push(Step{Action::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"su", 0});
    EXPECT_STREQ(ds_info(), "{}");
    EXPECT_STREQ(ds_last_error(), "HTTP info request failed: Reply cut short (4 of 40 bytes)");
    EXPECT_EQ(server.request_count(), 2u);
}

// The connection that carried the logout, or the last call before keep-alive
// went off, is closed by the call itself, not left open until a later one.
TEST_F(KeepAlive, DisconnectAndTurningItOffCloseTheConnectionAtOnce) {
    struct Case {
        const char* name;
        void (*end)();
    } cases[] = {
        {"ds_disconnect", [] { EXPECT_EQ(ds_disconnect(), 0); }},
        {"ds_set_keepalive(0)", [] { EXPECT_EQ(ds_set_keepalive(0), 0); }},
    };
    int closes = 0;
    for (const auto& c : cases) {
        if (!ds_is_connected()) {
            ASSERT_EQ(ds_set_keepalive(1), 0);
            server.push(json_keep(R"({"success":true,"data":{"sid":"S3"}})"));
            ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "pw"), 0) << ds_last_error();
        }
        server.push(json_keep(kInfo));
        EXPECT_STREQ(ds_info(), R"({"v":1})") << ds_last_error();
        server.push(json_keep(R"({"success":true})"));
        c.end();
        ++closes;
        for (int i = 0; i < 300 && server.closed_by_client() < closes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server.closed_by_client(), closes) << c.name;
    }
}

TEST_F(KeepAlive, ANewLoginOrSettingEndsKeptConnections) {
    server.push(json_keep(R"({"success":true,"data":{"sid":"S2"}})"));
    ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "pw"), 0);
    server.push(json_keep(kInfo));
    EXPECT_STREQ(ds_info(), R"({"v":1})");
    ASSERT_EQ(ds_set_keepalive(1), 0);
    server.push(json_keep(kInfo));
    EXPECT_STREQ(ds_info(), R"({"v":1})");
    EXPECT_EQ(connections(), (std::vector<int>{1, 2, 2, 3}));
}

// Each thread's connection goes with the thread: the server sees every one
// of them closed by the client.
TEST_F(KeepAlive, ThreadsThatComeAndGoLeaveNoConnectionBehind) {
    // This thread's own connection is closed by the server, so the server
    // waits on no connection of ours while the others come and go.
    server.push(json(kInfo));
    EXPECT_STREQ(ds_info(), R"({"v":1})");
    server.set_handler([](const fake::Request&) { return json_keep(kInfo); });
    for (int i = 0; i < 20; ++i) {
        std::string result;
        std::thread([&] { result = ds_info(); }).join();
        EXPECT_EQ(result, R"({"v":1})");
    }
    // The server notices each close within its next read; give it a moment.
    for (int i = 0; i < 300 && server.closed_by_client() < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.closed_by_client(), 20);
    EXPECT_EQ(server.requests().back().connection, 21);
}

// The transport's own cache of kept connections, below the DSM layer: one
// per (server, TLS settings, owner) and thread, at most kMaxKept of them.
class KeptConnections : public ::testing::Test {
  protected:
    // Owners here are not sessions of the store, whose check would close
    // their connections as belonging to no session.
    void SetUp() override {
        synods::http::set_kept_check(nullptr);
        server.set_handler([](const fake::Request&) { return json_keep(kInfo); });
    }
    void TearDown() override {
        synods::http::set_kept_check(&synods::kept_connection_current);
        for (std::uint64_t owner = kFirstOwner; owner < kFirstOwner + 20; ++owner)
            synods::http::close_kept(owner);
    }

    // One exchange for the owner; the connection it went on, as the server
    // saw it.
    int exchange(std::uint64_t owner, std::uint64_t epoch = 1) {
        synods::http::Request rq;
        rq.host = "127.0.0.1";
        rq.port = server.port();
        rq.path = "/webapi/query.cgi";
        rq.keep_alive = true;
        rq.owner = owner;
        rq.epoch = epoch;
        rq.timeout_sec = 5;
        synods::http::Reply reply;
        synods::http::Failure failure;
        EXPECT_TRUE(synods::http::perform(rq, reply, failure)) << failure.message;
        return server.last_request().connection;
    }

    // The server notices a close within its next read.
    void wait_for_closes(int count) const {
        for (int i = 0; i < 300 && server.closed_by_client() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    static constexpr std::uint64_t kFirstOwner = 1000;
    fake::FakeServer server{false, true};
};

TEST_F(KeptConnections, TwoOwnersAlternatingKeepOneConnectionEach) {
    const std::uint64_t a = kFirstOwner, b = kFirstOwner + 1;
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        seen.push_back(exchange(a));
        seen.push_back(exchange(b));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(server.closed_by_client(), 0);
}

TEST_F(KeptConnections, ANinthOwnerClosesTheLeastRecentlyUsed) {
    std::vector<int> seen;
    for (std::uint64_t i = 0; i < 9; ++i) seen.push_back(exchange(kFirstOwner + i));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    wait_for_closes(1);
    EXPECT_EQ(server.closed_by_client(), 1);
    // The first owner's connection went; the third's is still there.
    EXPECT_EQ(exchange(kFirstOwner + 2), 3);
    EXPECT_EQ(exchange(kFirstOwner), 10);
    // Kept again, the first owner's made room by closing the second's.
    wait_for_closes(2);
    EXPECT_EQ(server.closed_by_client(), 2);
    EXPECT_EQ(exchange(kFirstOwner + 1), 11);
}

std::uint64_t g_stale_owner = 0;
bool all_but_stale_owner(std::uint64_t owner, std::uint64_t) {
    return owner != g_stale_owner;
}

TEST_F(KeptConnections, WhatTheCheckCallsStaleIsClosedBeforeTheNextExchange) {
    const std::uint64_t a = kFirstOwner, b = kFirstOwner + 1;
    EXPECT_EQ(exchange(a), 1);
    EXPECT_EQ(exchange(b), 2);
    g_stale_owner = a;
    synods::http::set_kept_check(all_but_stale_owner);
    // Another owner's exchange already closes it.
    EXPECT_EQ(exchange(b), 2);
    wait_for_closes(1);
    EXPECT_EQ(server.closed_by_client(), 1);
    synods::http::set_kept_check(nullptr);
    EXPECT_EQ(exchange(a), 3);
}

TEST_F(KeptConnections, AnotherEpochOfTheOwnerOrCloseKeptEndsItsConnection) {
    const std::uint64_t a = kFirstOwner, b = kFirstOwner + 1;
    EXPECT_EQ(exchange(a, 1), 1);
    EXPECT_EQ(exchange(b, 1), 2);
    EXPECT_EQ(exchange(a, 2), 3);  // the epoch-1 connection is closed, not reused
    wait_for_closes(1);
    EXPECT_EQ(server.closed_by_client(), 1);
    // Closed at once, without waiting for an exchange; the other owner's stays.
    synods::http::close_kept(a);
    wait_for_closes(2);
    EXPECT_EQ(server.closed_by_client(), 2);
    EXPECT_EQ(exchange(b, 1), 2);
    EXPECT_EQ(exchange(a, 2), 4);
}

// A server that answers as soon as the head is in and never reads the body:
// the rest of the body is still due on that connection, so it is never
// used again (the next request would be read as part of the old body).
TEST(KeptConnection, AConnectionWithARequestNotSentWholeIsNotKept) {
    // Concurrent: a new connection is served while the first is held.
    fake::FakeServer early(false, true);
    early.push(Step{Action::ReplyEarly, fake::http_ok(kInfo), 3000});
    early.set_handler([](const fake::Request&) { return json_keep(kInfo); });
    const std::string body(12 << 20, 'u');
    synods::http::Request rq;
    rq.method = "POST";
    rq.host = "127.0.0.1";
    rq.port = early.port();
    rq.path = "/webapi/entry.cgi";
    rq.content_type = "application/x-www-form-urlencoded";
    rq.body = body.data();
    rq.body_len = body.size();
    rq.keep_alive = true;
    rq.timeout_sec = 1;
    synods::http::Reply reply;
    synods::http::Failure failure;
    ASSERT_TRUE(synods::http::perform(rq, reply, failure)) << failure.message;
    EXPECT_EQ(std::string(reply.body.data(), reply.body.size()), kInfo);

    synods::http::Request next;
    next.host = "127.0.0.1";
    next.port = early.port();
    next.path = "/webapi/query.cgi";
    next.keep_alive = true;
    next.timeout_sec = 1;
    ASSERT_TRUE(synods::http::perform(next, reply, failure)) << failure.message;
    EXPECT_EQ(std::string(reply.body.data(), reply.body.size()), kInfo);
    const auto sent = early.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].connection, 2);
    EXPECT_EQ(sent[1].raw,
              "GET /webapi/query.cgi HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(early.port()) +
                  "\r\n" + fake::kUserAgent + "Connection: keep-alive\r\n\r\n");
    synods::http::close_kept(0);
}

}  // namespace
