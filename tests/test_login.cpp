// Logging in, out and the session check: the exact bytes of each, the ids a
// login reply may carry, and the arguments refused before anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/nas.h"
#include "synology/core/core.h"

using fake::json;

namespace {

// Reads the cookie text straight from the current session, so a test can check it without sending
// a request to carry it.
std::string cookie() {
    return synods::current_session()->cookie;
}

// The session behind the ds_ calls belongs to no fixture object, while the server is new for each
// test. A login left over from one test would reach the next, so both ends of a test disconnect.
class Session : public ::testing::Test {
  protected:
    void SetUp() override { ds_disconnect(); }
    void TearDown() override {
        // A test may end logged in, and the disconnect below then sends a logout. The handler has
        // to be in place first, so that this logout gets an answer even when the test queued none.
        server.set_handler([](const fake::Request&) { return json(R"({"success":true})"); });
        ds_disconnect();
    }
    // Queues the reply before logging in, because ds_connect() waits for its answer. Returns what
    // ds_connect() returns: 0, a NAS error code, or -1. Tests whose arguments are refused unsent
    // call ds_connect() directly, as a reply queued here would go unused.
    int connect(const std::string& reply, const char* user = "admin", const char* pass = "pw") {
        server.push(json(reply));
        return ds_connect("127.0.0.1", server.port(), user, pass);
    }
    fake::FakeServer server;
};

TEST_F(Session, LoginIsAFormPostWithTheExactBytes) {
    ASSERT_EQ(connect(R"({"success":true,"data":{"sid":"S1"}})", "a b&c", "p=ss word"), 0);
    fake::Request req = server.last_request();
    // The length counts encoded bytes: "a b&c" grows from 5 to 9 and "p=ss word" from 9 to 13,
    // which brings the body to 114. A space becomes %20, not a plus sign.
    EXPECT_EQ(
        req.raw,
        "POST /webapi/entry.cgi HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
            "\r\n" + fake::kUserAgent +
            "Connection: "
            "close\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 114"
            "\r\n\r\napi=SYNO.API.Auth&version=3&method=login&account=a%20b%26c&passwd=p%3Dss%20"
            "word&session=DownloadStation&format=sid");
    EXPECT_EQ(req.body.size(), 114u);
}

TEST_F(Session, NullPasswordIsSentEmpty) {
    // A null password is allowed, unlike a null user name: the field stays in the form with
    // nothing between its equals sign and the next ampersand.
    ASSERT_EQ(connect(R"({"success":true,"data":{"sid":"S1"}})", "u", nullptr), 0);
    EXPECT_NE(server.last_request().body.find("&passwd=&session="), std::string::npos);
}

// The cases share one server and run on top of each other. The fourth follows a successful login
// and still expects no connection, so a reply without a usable id also ends the session that was
// there before.
TEST_F(Session, LoginRepliesSetTheSession) {
    const std::string no_id = "Login reply carried no usable session id";
    // One byte more than the longest id accepted; the third case logs in with 511.
    const std::string long_id(512, 's');
    struct Case {
        std::string reply;
        int rc;
        int connected;
        // Null leaves the cookie unchecked, as for the 511-byte id, while an empty string demands
        // an empty cookie.
        const char* cookie;
        std::string error;
        int kind;
    } cases[] = {
        {R"({"success":true,"data":{"sid":"S"}})", 0, 1, "id=S", "", DS_OK},
        {R"({"success":true,"data":{"sid":"S","did":"D"}})", 0, 1, "id=S; did=D", "", DS_OK},
        {R"({"success":true,"data":{"sid":")" + std::string(511, 's') + "\"}}", 0, 1, nullptr, "",
         DS_OK},
        // Without an id, or with one that cannot be held whole, there is no session.
        {R"({"success":true,"data":{"sid":5,"did":"D"}})", -1, 0, "", no_id, DS_ERR_PROTOCOL},
        {R"({"success":true})", -1, 0, "", no_id, DS_ERR_PROTOCOL},
        {R"({"success":true,"data":"S"})", -1, 0, "", no_id, DS_ERR_PROTOCOL},
        {R"({"success":true,"data":{"sid":""}})", -1, 0, "", no_id, DS_ERR_PROTOCOL},
        {R"({"success":true,"data":{"sid":")" + long_id + "\"}}", -1, 0, "", no_id,
         DS_ERR_PROTOCOL},
        {R"({"success":true,"data":{"sid":"S","did":")" + long_id + "\"}}", -1, 0, "", no_id,
         DS_ERR_PROTOCOL},
        {R"({"success":false,"error":{"code":400}})", 400, 0, "",
         "Login failed (code 400: No such account or incorrect password)", DS_ERR_NAS},
        {R"({"success":false,"error":{"code":403}})", 403, 0, "",
         "Login failed (code 403: 2-step verification code required)", DS_ERR_NAS},
        {R"({"success":false,"error":{"code":119}})", 119, 0, "",
         "Login failed (code 119: Invalid SID)", DS_ERR_NAS},
        {R"({"success":false})", -1, 0, "", "Login failed (code 0: Synology error)", DS_ERR_NAS},
        // Not a NAS's envelope: the same words, but not the NAS's refusal.
        {R"([])", -1, 0, "", "Login failed (code 0: Synology error)", DS_ERR_PROTOCOL},
        {R"({"success":"true"})", -1, 0, "", "Login failed (code 0: Synology error)",
         DS_ERR_PROTOCOL},
        {R"({"success":1,"error":{"code":400}})", 400, 0, "",
         "Login failed (code 400: No such account or incorrect password)", DS_ERR_PROTOCOL},
        {"<html>nope</html>", -1, 0, "", "Failed to parse JSON login response: <html>nope</html>",
         DS_ERR_PROTOCOL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connect(c.reply), c.rc) << c.reply;
        EXPECT_EQ(ds_is_connected(), c.connected) << c.reply;
        if (c.cookie) {
            EXPECT_EQ(cookie(), c.cookie) << c.reply;
        }
        EXPECT_EQ(ds_last_error(), c.error) << c.reply;
        EXPECT_EQ(ds_last_error_kind(), c.kind) << c.reply;
        // The NAS code is kept just for a real refusal that carries one. The reply with
        // "success":1 and code 400 returns 400 but is a protocol error, so 0 is expected here; a
        // refusal without a code returns -1 and also leaves 0.
        EXPECT_EQ(ds_last_nas_code(), c.kind == DS_ERR_NAS && c.rc > 0 ? c.rc : 0) << c.reply;
    }
}

// Ids go into request lines, form bodies and the cookie as they came: one
// that could end or split a value there is refused at login.
TEST_F(Session, LoginIdsHoldOnlyBytesSafeOnTheWire) {
    struct Case {
        const char* sid;  // as JSON text
        const char* did;
        bool usable;
    } cases[] = {
        {"aZ09-_.+/=", "x+y/z=", true},
        {"!$'()*:<>?@[]^`{|}~", "", true},
        {"a b&x=1#f", "", false},
        {"a b", "", false},
        {R"(a\"b)", "", false},
        {"a%20", "", false},
        {"a&b", "", false},
        {"a#b", "", false},
        {"a;b", "", false},
        {"a,b", "", false},
        {R"(a\\b)", "", false},
        {R"(a\u007fb)", "", false},
        {R"(a\tb)", "", false},
        {R"(caf\u00e9)", "", false},
        {"S", "D;x=1", false},
        {"S", "D D", false},
        {"S", R"(D\u0001)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid + std::string(" / ") + c.did);
        // An empty did leaves the whole field out of the reply instead of sending an empty one.
        const std::string did = *c.did ? std::string(R"(,"did":")") + c.did + "\"" : "";
        const std::string reply =
            std::string(R"({"success":true,"data":{"sid":")") + c.sid + "\"" + did + "}}";
        // One bad id is enough: a sid of "S" is fine alone, but with a did of "D D" the whole
        // login is refused and no session remains.
        if (!c.usable) {
            EXPECT_EQ(connect(reply), -1);
            EXPECT_STREQ(ds_last_error(), "Login reply carried no usable session id");
            EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
            EXPECT_EQ(ds_is_connected(), 0);
            continue;
        }
        ASSERT_EQ(connect(reply), 0) << ds_last_error();
        // A ping carries the sid in both the query and the cookie, and the did in the cookie, so
        // one request shows every place they go.
        server.push(json(R"({"success":true})"));
        ASSERT_EQ(ds_ping(), 1);
        // Sent back byte for byte, unencoded.
        const fake::Request req = server.last_request();
        // The sid is the last query parameter, so the tail of the target is its value. The usable
        // cases contain no JSON escapes, so their text equals the bytes of the id.
        const std::string target = req.target;
        EXPECT_EQ(target.substr(target.size() - std::strlen(c.sid)), c.sid);
        EXPECT_EQ(req.header("Cookie"),
                  std::string("id=") + c.sid + (*c.did ? std::string("; did=") + c.did : ""));
    }
}

// A name one byte over the limit is refused whole, since a shortened one would name a different
// host.
TEST_F(Session, HostNamesAreNeverCut) {
    const std::string too_long(256, 'h');
    EXPECT_EQ(ds_connect(too_long.c_str(), server.port(), "u", "p"), -1);
    EXPECT_STREQ(ds_last_error(), "Host name too long (256 bytes, limit 255)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Session, EmptyAndUnparsableReplies) {
    // A header block with no body has an error of its own, apart from a body that is not JSON.
    server.push(fake::Step{fake::Action::Reply, "HTTP/1.1 200 OK\r\n\r\n", 0});
    EXPECT_EQ(ds_connect("127.0.0.1", server.port(), "u", "p"), -1);
    EXPECT_STREQ(ds_last_error(), "Empty login response from NAS");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
    // The error text holds at most 1023 characters. The leading words take 37, so 986 of the 3000
    // characters of the page are left.
    std::string page(3000, 'h');
    EXPECT_EQ(connect(page), -1);
    EXPECT_EQ(std::string(ds_last_error()),
              ("Failed to parse JSON login response: " + page).substr(0, 1023));
}

TEST_F(Session, TransportFailureNamesTheTransport) {
    // The server takes the connection and closes it without a reply; the transport's own message
    // follows the "HTTP connect failed" prefix.
    server.push(fake::Step{fake::Action::CloseAtOnce, "", 0});
    EXPECT_EQ(ds_connect("127.0.0.1", server.port(), "u", "p"), -1);
    EXPECT_STREQ(ds_last_error(), "HTTP connect failed: Empty response from server");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_TRANSPORT);
}

// A host the transport refuses before dialling, so no real server on 5000
// is ever reached.
TEST_F(Session, PortBelowOneMeans5000) {
    for (int port : {0, -4}) {
        EXPECT_EQ(ds_connect("127.0.0.1\n", port, "u", "p"), -1);
        EXPECT_STREQ(ds_last_error(), "HTTP connect failed: Invalid character in request header");
        // The port can be read although the login failed, so it is stored in the session, already
        // replaced by 5000, before the request is tried.
        EXPECT_EQ(synods::current_session()->port, 5000);
    }
}

// Arguments are checked before the session is touched. After four refused calls the first login
// still holds, and its request is the single one the server saw.
TEST_F(Session, ArgumentChecksKeepAnExistingSession) {
    ASSERT_EQ(connect(R"({"success":true,"data":{"sid":"S"}})"), 0);
    EXPECT_EQ(ds_connect("", server.port(), "u", "p"), -1);
    EXPECT_STREQ(ds_last_error(), "Host cannot be empty");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    EXPECT_EQ(ds_connect(nullptr, server.port(), "u", "p"), -1);
    EXPECT_EQ(ds_connect("127.0.0.1", server.port(), "", "p"), -1);
    EXPECT_STREQ(ds_last_error(), "Username cannot be empty");
    EXPECT_EQ(ds_connect("127.0.0.1", server.port(), nullptr, "p"), -1);
    EXPECT_EQ(ds_is_connected(), 1);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Session, LogoutSendsTheSessionAndForgetsIt) {
    ASSERT_EQ(connect(R"({"success":true,"data":{"sid":"S","did":"D"}})"), 0);
    // The NAS may refuse the logout; the session is dropped all the same, with 0 returned and no
    // error left behind.
    server.push(json(R"({"success":false})"));
    EXPECT_EQ(ds_disconnect(), 0);
    EXPECT_STREQ(ds_last_error(), "");
    EXPECT_EQ(ds_is_connected(), 0);
    fake::Request req = server.last_request();
    // The sid travels twice, in the query and in the cookie, while the did appears in the cookie
    // alone.
    EXPECT_EQ(req.raw,
              "GET /webapi/entry.cgi?api=SYNO.API.Auth&version=1&method=logout"
              "&session=DownloadStation&_sid=S HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(server.port()) + "\r\n" + fake::kUserAgent +
                  "Connection: close\r\nCookie: id=S; did=D\r\n\r\n");
    // With the session gone, a second disconnect has nothing to log out and must not send
    // anything. The host stays in the session; just the login is forgotten.
    std::size_t before = server.request_count();
    EXPECT_EQ(ds_disconnect(), 0);
    EXPECT_EQ(server.request_count(), before);
    EXPECT_EQ(synods::current_session()->host, "127.0.0.1");
}

// A server that drips its answer to the logout holds ds_disconnect() for the
// logout's fixed 5 seconds at most, not for the session's deadline.
TEST_F(Session, LogoutIsBoundedAsAWholeByItsFiveSeconds) {
    // Both limits are set far above the logout's own, so neither of them can be what ends the
    // wait.
    ASSERT_EQ(ds_set_timeout(300), 0);
    ASSERT_EQ(ds_set_deadline(3600), 0);
    ASSERT_EQ(connect(R"({"success":true,"data":{"sid":"S"}})"), 0);
    // Each byte well inside a wait, the whole reply 60 seconds long.
    server.push(fake::Step{fake::Action::Drip, fake::http_ok(std::string(40, ' ') + "{}"), 1000});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ds_disconnect(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Leaves slack above 5 seconds for a slow machine, yet stays far below the length of the full
    // reply.
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_STREQ(ds_last_error(), "");
    EXPECT_EQ(ds_is_connected(), 0);
    // These settings outlive the test, so they are lowered here; otherwise later tests would run
    // with 300 and 3600.
    ds_set_timeout(10);
    ds_set_deadline(300);
}

// A failed ping reports 0 and an error but does not end the session: the connected flag stays 1
// even after the NAS answers with code 119. An empty body and a body that is not JSON share one
// message here, unlike at login.
TEST_F(Session, PingAsksWithTheSession) {
    ASSERT_EQ(connect(R"({"success":true,"data":{"sid":"S"}})"), 0);
    struct Case {
        fake::Step step;
        int rc;
        const char* error;
        int kind;
    } cases[] = {
        {json(R"({"success":true})"), 1, "", DS_OK},
        {json(R"({"success":false,"error":{"code":119}})"), 0, "Session expired or invalid",
         DS_ERR_NAS},
        {json("not json"), 0, "Failed to parse ping response", DS_ERR_PROTOCOL},
        {fake::Step{fake::Action::Reply, "HTTP/1.1 200 OK\r\n\r\n", 0}, 0,
         "Failed to parse ping response", DS_ERR_PROTOCOL},
        {fake::Step{fake::Action::CloseAtOnce, "", 0}, 0,
         "Ping request failed: Empty response from server", DS_ERR_TRANSPORT},
    };
    for (auto& c : cases) {
        server.push(c.step);
        EXPECT_EQ(ds_ping(), c.rc);
        EXPECT_STREQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), c.kind);
        EXPECT_EQ(ds_is_connected(), 1);
    }
    // The pings differ in their replies and not in what they send, so the last request stands for
    // them. This login had no did, so the cookie ends after the sid.
    fake::Request req = server.last_request();
    EXPECT_EQ(req.target,
              "/webapi/DownloadStation/info.cgi?api=SYNO.DownloadStation.Info&version=1"
              "&method=getinfo&_sid=S");
    EXPECT_EQ(req.header("Cookie"), "id=S");
}

TEST_F(Session, PingWithoutSessionSendsNothing) {
    // SetUp has already dropped any session, so the ping is refused before a request is made.
    EXPECT_EQ(ds_ping(), 0);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NOT_CONNECTED);
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
