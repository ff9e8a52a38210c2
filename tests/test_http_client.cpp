#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "http_client/http_internal.h"
#include "support/fake_server.h"
#include "synods.h"

using fake::Action;
using fake::FakeServer;
using fake::Step;

namespace {

struct Exchange {
    int rc = 0;
    http_response resp{};
    std::string err;
    ~Exchange() { http_response_free(&resp); }
    std::string body() const { return resp.body ? std::string(resp.body, resp.body_len) : ""; }
    std::string headers() const { return resp.headers ? resp.headers : "<null>"; }
};

void get(Exchange& ex, int port, int timeout = 2, const char* host = "127.0.0.1") {
    char err[256] = "untouched";
    ex.rc = http_request("GET", host, port, "/x", nullptr, nullptr, nullptr, 0, timeout, &ex.resp,
                         err, sizeof err);
    ex.err = err;
}

// A port on which nothing listens.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

struct SplitCase {
    const char* name;
    std::string reply;
    int status;
    std::string headers;
    std::string body;
};

// Named by its case, so the test framework never prints the struct's padding.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplySplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ReplySplit, SplitsStatusHeadersAndBody) {
    const SplitCase& c = GetParam();
    FakeServer server;
    server.push(Step{Action::Reply, c.reply, 0});
    Exchange ex;
    get(ex, server.port());
    ASSERT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.err, "");
    EXPECT_EQ(ex.resp.status_code, c.status);
    EXPECT_EQ(ex.headers(), c.headers);
    EXPECT_EQ(ex.body(), c.body);
    ASSERT_NE(ex.resp.body, nullptr);
    EXPECT_EQ(ex.resp.body[ex.resp.body_len], '\0');
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplySplit,
    ::testing::Values(
        SplitCase{"crlf", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200,
                  "HTTP/1.1 200 OK\r\nContent-Length: 2", "hi"},
        SplitCase{"lf_only", "HTTP/1.0 404 Not Found\nX: y\n\nbody", 404,
                  "HTTP/1.0 404 Not Found\nX: y", "body"},
        SplitCase{"crlfcrlf_wins_over_earlier_lflf", "HTTP/1.1 200 OK\nA: b\n\nxx\r\n\r\nyy", 200,
                  "HTTP/1.1 200 OK\nA: b\n\nxx", "yy"},
        SplitCase{"not_http", "ICY 200 OK\r\n\r\npayload", 0, "ICY 200 OK", "payload"},
        SplitCase{"status_line_only_ten_bytes", "HTTP/1.1 5\r\n\r\n", 5, "HTTP/1.1 5", ""},
        SplitCase{"short_status_line", "HTTP/1.\r\n\r\nz", 0, "HTTP/1.", "z"},
        SplitCase{"body_with_nul", std::string("HTTP/1.1 200 OK\r\n\r\na\0b", 22), 200,
                  "HTTP/1.1 200 OK", std::string("a\0b", 3)},
        SplitCase{"chunked_crlf", kChunkedHead + "3\r\nabc\r\n2;x=1\r\nde\r\n0\r\n\r\n", 200,
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "abcde"},
        SplitCase{"chunked_lf",
                  "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n2\nde\n0\n\n", 200,
                  "HTTP/1.1 200 OK\nTransfer-Encoding: chunked", "abcde"},
        SplitCase{"chunk_longer_than_data", kChunkedHead + "a\r\nabc", 200,
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "abc"},
        SplitCase{"chunk_size_not_hex", kChunkedHead + "3\r\nabc\r\nzz\r\nde\r\n", 200,
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "abc"},
        SplitCase{"chunked_other_case",
                  "HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\n1\r\nq\r\n0\r\n\r\n", 200,
                  "HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED", "q"},
        SplitCase{"chunked_without_space_is_raw",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n1\r\nq\r\n0\r\n\r\n", 200,
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked", "1\r\nq\r\n0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRequest, SendsTheExactHeadWithoutOptionalLines) {
    FakeServer server;
    server.push(fake::json("{}"));
    http_response resp{};
    char err[256];
    ASSERT_EQ(http_request(nullptr, "127.0.0.1", server.port(), nullptr, nullptr, nullptr, nullptr,
                           0, 2, &resp, err, sizeof err),
              0);
    http_response_free(&resp);
    EXPECT_EQ(server.last_request().raw,
              "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nUser-Agent: tidemoor-synology-downloadstation/1.0\r\nConnection: "
                  "close\r\n\r\n");
}

TEST(HttpRequest, SendsCookieContentTypeLengthAndBodyBytes) {
    FakeServer server;
    server.push(fake::json("{}"));
    const std::string body("a\0b=c", 5);
    http_response resp{};
    ASSERT_EQ(http_request("POST", "127.0.0.1", server.port(), "/p?q=1", "", "text/plain",
                           body.data(), body.size(), 2, &resp, nullptr, 0),
              0);
    http_response_free(&resp);
    EXPECT_EQ(server.last_request().raw,
              "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nUser-Agent: tidemoor-synology-downloadstation/1.0\r\nConnection: "
                  "close\r\nCookie: \r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n" +
                  body);
}

TEST(HttpRequest, RefusesLineBreaksInHeaderTextAndSendsNothing) {
    FakeServer server;
    const char* bad = "x\r\nInjected: 1";
    struct Args {
        const char *method, *host, *path, *cookie, *type;
    } cases[] = {
        {bad, "127.0.0.1", "/", nullptr, nullptr},
        {"GET", "127.0.0.1\n", "/", nullptr, nullptr},
        {"GET", "127.0.0.1", "/a\nb", nullptr, nullptr},
        {"GET", "127.0.0.1", "/", bad, nullptr},
        {"GET", "127.0.0.1", "/", nullptr, "text/plain\r"},
    };
    for (const Args& a : cases) {
        http_response resp{};
        char err[256];
        EXPECT_EQ(http_request(a.method, a.host, server.port(), a.path, a.cookie, a.type, nullptr,
                               0, 2, &resp, err, sizeof err),
                  -1);
        EXPECT_STREQ(err, "Invalid character in request header");
        EXPECT_EQ(resp.headers, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpRequest, LongPathsAndCookiesAreSentWhole) {
    FakeServer server;
    server.push(fake::json("{}"));
    std::string path = "/" + std::string(10000, 'p');
    std::string cookie = "id=" + std::string(3000, 'c');
    http_response resp{};
    ASSERT_EQ(http_request("GET", "127.0.0.1", server.port(), path.c_str(), cookie.c_str(), nullptr,
                           nullptr, 0, 2, &resp, nullptr, 0),
              0);
    http_response_free(&resp);
    fake::Request req = server.last_request();
    EXPECT_EQ(req.target, path);
    EXPECT_EQ(req.header("Cookie"), cookie);
}

TEST(HttpRequest, FailuresLeaveTheRecordClearedWithTheirMessage) {
    struct Case {
        const char* host;
        int port;
        std::string expected;
    };
    int dead = closed_port();
    Case cases[] = {
        {nullptr, 80, "Invalid host or port"},
        {"127.0.0.1", 0, "Invalid host or port"},
        {"127.0.0.1", -3, "Invalid host or port"},
        {"127.0.0.1", dead, "Failed to connect to 127.0.0.1:" + std::to_string(dead)},
    };
    for (const Case& c : cases) {
        Exchange ex;
        ex.resp.status_code = 7;
        get(ex, c.port, 2, c.host);
        EXPECT_EQ(ex.rc, -1);
        EXPECT_EQ(ex.err, c.expected);
        EXPECT_EQ(ex.resp.status_code, 0);
        EXPECT_EQ(ex.resp.body, nullptr);
        EXPECT_EQ(ex.resp.headers, nullptr);
        EXPECT_EQ(ex.resp.body_len, 0u);
    }
    Exchange empty_host;
    get(empty_host, 80, 2, "");
    EXPECT_EQ(empty_host.rc, -1);
    EXPECT_EQ(empty_host.err.rfind("DNS lookup failed for : ", 0), 0u) << empty_host.err;
}

TEST(HttpRequest, MisbehavingServers) {
    FakeServer server;
    server.push(Step{Action::CloseAtOnce, "", 0});
    server.push(Step{Action::Reply, "no boundary here", 0});
    server.push(Step{Action::Reply, std::string("HTTP/1.1 200\0\r\n\r\n", 17), 0});
    for (const char* expected :
         {"Empty response from server", "Malformed HTTP response (no header boundary)",
          "Malformed HTTP response (no header boundary)"}) {
        Exchange ex;
        get(ex, server.port());
        EXPECT_EQ(ex.rc, -1);
        EXPECT_EQ(ex.err, expected);
        EXPECT_EQ(ex.resp.body, nullptr);
    }
}

TEST(HttpRequest, ReplyHeldOpenEndsAfterTheReceiveTimeout) {
    FakeServer server;
    server.push(Step{Action::ReplyAndHold, "HTTP/1.1 200 OK\r\n\r\npartial", 1800});
    Exchange ex;
    get(ex, server.port(), 1);
    ASSERT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.body(), "partial");
}

TEST(HttpRequest, LargeReplyArrivesWhole) {
    FakeServer server;
    std::string big(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
    server.push(fake::json(big));
    Exchange ex;
    get(ex, server.port());
    ASSERT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.body(), big);
}

TEST(HttpRequest, MessagesAreCutToTheCallersArea) {
    char err[8];
    http_response resp{};
    EXPECT_EQ(http_request("GET", nullptr, 1, "/", nullptr, nullptr, nullptr, 0, 1, &resp, err,
                           sizeof err),
              -1);
    EXPECT_STREQ(err, "Invalid");
    EXPECT_EQ(
        http_request("GET", nullptr, 1, "/", nullptr, nullptr, nullptr, 0, 1, &resp, nullptr, 100),
        -1);
}

// A peer that closes without reading makes the body send fail; that must be a
// failure value, not a SIGPIPE that ends the host process.
TEST(HttpRequest, SendToAClosedPeerFailsWithoutSignal) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread closer([fd] {
        int c = ::accept(fd, nullptr, nullptr);
        // Once the client is busy sending, reset rather than close gracefully.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c);
    });
    std::string body(32 * 1024 * 1024, 'b');
    http_response resp{};
    char err[256];
    int rc = http_request("POST", "127.0.0.1", ntohs(addr.sin_port), "/", nullptr, nullptr,
                          body.data(), body.size(), 2, &resp, err, sizeof err);
    closer.join();
    ::close(fd);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(std::strcmp(err, "Failed to send request body") == 0 ||
                std::strcmp(err, "Failed to send request headers") == 0 ||
                std::strcmp(err, "Empty response from server") == 0)
        << err;
}

TEST(UrlEncode, EncodesEverythingButUnreserved) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b+c/\xC3\xA9", "a%20b%2Bc%2F%C3%A9"},
        {"Az09-._~", "Az09-._~"},
        {"%&=,", "%25%26%3D%2C"},
        {"\x7F\x01", "%7F%01"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        char* out = http_url_encode(c.in);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.out);
        std::free(out);
    }
}

TEST(ResponseFree, NullAndRepeatedCallsAreHarmless) {
    http_response_free(nullptr);
    http_response resp{};
    resp.status_code = 200;
    resp.body = static_cast<char*>(std::malloc(4));
    resp.headers = static_cast<char*>(std::malloc(4));
    resp.body_len = 3;
    http_response_free(&resp);
    EXPECT_EQ(resp.body, nullptr);
    EXPECT_EQ(resp.headers, nullptr);
    EXPECT_EQ(resp.body_len, 0u);
    EXPECT_EQ(resp.status_code, 0);
    http_response_free(&resp);
}

TEST(ChunkedDecode, OddSizeLines) {
    struct Case {
        std::string raw;
        std::string decoded;
    } cases[] = {
        {"0x3\r\nabc\r\n0\r\n", "abc"},
        {"  4\r\nabcd0\r\n", "abcd"},  // missing line end after the data is tolerated
        {"-1\r\nabc", "abc"},          // a negative size wraps to huge: what is left
        {"ffffffffffffffffffff\r\nxy", "xy"},
        {"3", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string out(c.raw.size() + 1, '?');
        std::size_t n = synods::http::decode_chunked(c.raw.data(), c.raw.size(), &out[0]);
        EXPECT_EQ(out.substr(0, n), c.decoded) << c.raw;
        EXPECT_EQ(out[n], '\0');
    }
}

}  // namespace
