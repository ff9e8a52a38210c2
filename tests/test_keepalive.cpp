// Connection reuse: one connection per thread, replaced when the server
// closed it, a request sent once more only when it cannot have been answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/nas.h"

namespace {

using fake::Action;
using fake::json;
using fake::json_keep;
using fake::Step;

constexpr const char kInfo[] = R"({"success":true,"data":{"v":1}})";

class KeepAlive : public ::testing::Test {
  protected:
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

TEST_F(KeepAlive, CallsShareOneConnectionAndSayKeepAlive) {
    for (int i = 0; i < 3; ++i) server.push(json_keep(kInfo));
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(ds_info(), R"({"v":1})") << ds_last_error();
    EXPECT_EQ(connections(), (std::vector<int>{1, 1, 1, 1}));
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("Connection"), "keep-alive");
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

// Part of a reply came: the server saw the request, so it is never repeated.
TEST_F(KeepAlive, ARequestIsNeverRepeatedAfterPartOfTheReply) {
    server.push(Step{Action::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"su", 0});
    EXPECT_STREQ(ds_info(), "{}");
    EXPECT_STREQ(ds_last_error(), "HTTP info request failed: Reply cut short (4 of 40 bytes)");
    EXPECT_EQ(server.request_count(), 2u);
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

}  // namespace
