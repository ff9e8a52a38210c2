#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "synods.h"
#include "synology/core/test_hooks.h"

using fake::json;

namespace {

// Stops just before the version number, because logins go out as version 3 or version 6 and both
// must match.
constexpr const char* kLoginHead = "api=SYNO.API.Auth&version=";
// The version 3 form, expected when neither a code nor a device id is in play; it has no otp or
// device fields.
constexpr const char* kPlainLogin =
    "api=SYNO.API.Auth&version=3&method=login&account=admin&passwd=pw"
    "&session=DownloadStation&format=sid";

// An empty did leaves the field out altogether rather than sending it empty: login_reply("S1")
// gives {"success":true,"data":{"sid":"S1"}}. The values go in unescaped, so they must not hold
// quotes or backslashes.
std::string login_reply(const std::string& sid, const std::string& did = "") {
    return R"({"success":true,"data":{"sid":")" + sid + "\"" +
           (did.empty() ? "" : R"(,"did":")" + did + "\"") + "}}";
}

std::string refusal(int code) {
    return R"({"success":false,"error":{"code":)" + std::to_string(code) + "}}";
}

// rfind() with position 0 can match only at the start of the body, so this is a prefix test.
bool is_login(const fake::Request& r) {
    return r.method == "POST" && r.target == "/webapi/entry.cgi" &&
           r.body.rfind(kLoginHead, 0) == 0;
}

// The session id a request carries: in its query, or last in a form body.
std::string sid_of(const fake::Request& r) {
    const std::string in_query = r.query("_sid");
    if (!in_query.empty()) return in_query;
    // The 6 is the length of "&_sid=". Everything after it is taken as the id, which holds only
    // while the id is the last field of the form.
    const std::size_t at = r.body.rfind("&_sid=");
    return at == std::string::npos ? "" : r.body.substr(at + 6);
}

class Accounts : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        // Replaces the handler before reset() disconnects. A test may have installed one that
        // refers to its own local variables, and those are gone by now, so a request sent while
        // disconnecting must not reach it.
        server.set_handler([](const fake::Request&) { return json(R"({"success":true})"); });
        reset();
    }
    // The device name goes back to "synods", which the expected login bodies below spell out.
    static void reset() {
        ds_disconnect();
        ds_set_auto_relogin(0);
        ds_set_device_id(nullptr);
        ds_set_device_name("synods");
    }
    // Queues the reply first, since the connect call blocks until the server has answered. A null
    // otp takes the plain call, while "" still goes through ds_connect_otp(). Returns the
    // library's status unchanged.
    int connect(const std::string& reply, const char* otp = nullptr) {
        server.push(json(reply));
        return otp ? ds_connect_otp("127.0.0.1", server.port(), "admin", "pw", otp)
                   : ds_connect("127.0.0.1", server.port(), "admin", "pw");
    }
    fake::FakeServer server;
};

TEST_F(Accounts, LoginWithACodeAsksForADeviceToken) {
    ASSERT_EQ(ds_set_device_name("Kitchen PC"), 0);
    server.push(json(login_reply("S1", "TOKEN+1/=")));
    ASSERT_EQ(ds_connect_otp("127.0.0.1", server.port(), "a b", "p&w", "12 34"), 0)
        << ds_last_error();
    const fake::Request req = server.last_request();
    // The account, password, code and device name each hold a character that must be
    // percent-encoded: "p&w" has to arrive as p%26w, or the & would start a new form field.
    const std::string body =
        "api=SYNO.API.Auth&version=6&method=login&account=a%20b&passwd=p%26w"
        "&session=DownloadStation&format=sid&otp_code=12%2034&enable_device_token=yes"
        "&device_name=Kitchen%20PC";
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/webapi/entry.cgi");
    // No session exists yet while logging in, so there is no id to send.
    EXPECT_FALSE(req.has_header("Cookie"));
    EXPECT_EQ(req.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(req.body, body);
    // The token comes back exactly as the NAS gave it, with + / = untouched; encoding belongs to
    // the request only.
    EXPECT_STREQ(ds_device_id(), "TOKEN+1/=");
    EXPECT_STREQ(ds_last_error(), "");
}

TEST_F(Accounts, TrustedDeviceLoginNamesTheDeviceUntilCleared) {
    ASSERT_EQ(ds_set_device_id("D&1 x"), 0);
    // This reply hands out "D1", yet the next login must still name "D&1 x": an id set by the host
    // is not replaced by one from a reply.
    ASSERT_EQ(connect(login_reply("S1", "D1")), 0) << ds_last_error();
    EXPECT_EQ(server.last_request().body,
              "api=SYNO.API.Auth&version=6&method=login&account=admin&passwd=pw"
              "&session=DownloadStation&format=sid&device_name=synods&device_id=D%261%20x");
    // A code of NULL or "" is the same login.
    ASSERT_EQ(connect(login_reply("S2"), ""), 0);
    EXPECT_NE(server.last_request().body.find("&device_id=D%261%20x"), std::string::npos);
    // The cast gives both list elements one type; a bare nullptr beside a string literal would not
    // deduce. An id is set before each clearing, so that there is something to clear.
    for (const char* cleared : {static_cast<const char*>(nullptr), ""}) {
        ASSERT_EQ(ds_set_device_id("D1"), 0);
        ASSERT_EQ(ds_set_device_id(cleared), 0);
        ASSERT_EQ(connect(login_reply("S3")), 0);
        EXPECT_EQ(server.last_request().body, kPlainLogin);
    }
}

// A trusted device's id logs in without the code: it goes only to the host,
// port and account of the first connect after it was set.
TEST_F(Accounts, DeviceIdGoesOnlyWhereItWasFirstUsed) {
    fake::FakeServer nas_b;
    const std::string trusted = "&device_name=synods&device_id=D1";
    const struct {
        const char* name;
        fake::FakeServer* nas;
        const char* account;
        bool sends;
    } steps[] = {
        {"first connect binds it", &server, "admin", true},
        {"another NAS", &nas_b, "admin", false},
        {"another account", &server, "guest", false},
        {"its own again", &server, "admin", true},
    };
    ASSERT_EQ(ds_set_device_id("D1"), 0);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.nas->push(json(login_reply("S", "DID")));
        ASSERT_EQ(ds_connect("127.0.0.1", step.nas->port(), step.account, "pw"), 0)
            << ds_last_error();
        const std::string body = step.nas->last_request().body;
        EXPECT_NE(body.find("&account=" + std::string(step.account) + "&"), std::string::npos);
        EXPECT_EQ(body.find("device_id") != std::string::npos, step.sends) << body;
        if (step.sends) {
            EXPECT_NE(body.find(trusted), std::string::npos) << body;
        }
        // What the login gave is what the session holds.
        EXPECT_STREQ(ds_device_id(), "DID");
    }
    // A new id belongs to the next connect's NAS.
    ASSERT_EQ(ds_set_device_id("D1"), 0);
    nas_b.push(json(login_reply("S")));
    ASSERT_EQ(ds_connect("127.0.0.1", nas_b.port(), "admin", "pw"), 0);
    EXPECT_NE(nas_b.last_request().body.find(trusted), std::string::npos);
    server.push(json(login_reply("S")));
    ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "pw"), 0);
    EXPECT_EQ(server.last_request().body, kPlainLogin);
}

TEST_F(Accounts, DeviceIdRoundTrip) {
    EXPECT_STREQ(ds_device_id(), "");
    ASSERT_EQ(connect(login_reply("S1", "TOKEN-1"), "123456"), 0);
    // Copied into a string before ds_disconnect(), after which ds_device_id() reads empty.
    const std::string kept = ds_device_id();
    ASSERT_EQ(kept, "TOKEN-1");
    ds_disconnect();
    EXPECT_STREQ(ds_device_id(), "");
    // A later process: the stored id stands in for the code.
    ASSERT_EQ(ds_set_device_id(kept.c_str()), 0);
    ASSERT_EQ(connect(login_reply("S2", "TOKEN-1")), 0);
    const std::string body = server.last_request().body;
    EXPECT_EQ(body.find("otp_code"), std::string::npos);
    EXPECT_NE(body.find("&device_name=synods&device_id=TOKEN-1"), std::string::npos);
    server.push(json(R"({"success":true,"data":{}})"));
    // The result does not matter here. A call after the login is needed because the login itself
    // carries no cookie.
    ds_info();
    EXPECT_EQ(server.last_request().header("Cookie"), "id=S2; did=TOKEN-1");
}

TEST_F(Accounts, VerificationRefusalsKeepTheirTexts) {
    const struct {
        int code;
        const char* error;
    } cases[] = {
        {403, "Login failed (code 403: 2-step verification code required)"},
        {404, "Login failed (code 404: Failed to authenticate 2-step verification code)"},
    };
    for (const auto& c : cases) {
        // The NAS's own code is the return value, not -1, and the refused login leaves neither a
        // session nor a device id behind.
        EXPECT_EQ(connect(refusal(c.code), "000000"), c.code);
        EXPECT_STREQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
        EXPECT_EQ(ds_last_nas_code(), c.code);
        EXPECT_EQ(ds_is_connected(), 0);
        EXPECT_STREQ(ds_device_id(), "");
    }
}

TEST_F(Accounts, DeviceIdAndNameAreChecked) {
    const std::string longest(511, 'i');
    EXPECT_EQ(ds_set_device_id(longest.c_str()), 0);
    const std::string too_long(512, 'i');
    EXPECT_EQ(ds_set_device_id(too_long.c_str()), -1);
    EXPECT_STREQ(ds_last_error(), "Device id too long (512 bytes, limit 511)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);

    const std::string name63(63, 'n');
    // The accepted names mark the edges: one byte and 63 bytes long, space as the lowest character
    // and ~ as the highest. The 63-byte name comes last so that it is the one in force for the
    // login at the end.
    for (const char* good : {"x", " ", "~!", name63.c_str()}) {
        EXPECT_EQ(ds_set_device_name(good), 0) << good;
        EXPECT_STREQ(ds_last_error(), "");
    }
    const std::string name64(64, 'n');
    // Just past those edges: 64 bytes, a control character, 0x7f, and bytes above ASCII.
    for (const char* bad : {static_cast<const char*>(nullptr), "", name64.c_str(), "tab\there",
                            "del\x7f", "caf\xc3\xa9"}) {
        EXPECT_EQ(ds_set_device_name(bad), -1) << (bad ? bad : "NULL");
        EXPECT_STREQ(ds_last_error(), "Invalid device name");
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    }
    // Refused names leave the last good one, and the long id was kept.
    ASSERT_EQ(connect(login_reply("S1")), 0);
    EXPECT_NE(server.last_request().body.find("&device_name=" + name63 + "&device_id=" + longest),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Logging in again.

// A read, an action and an add: each returns 0, the NAS's code or -1.
struct Operation {
    const char* name;
    std::function<int()> run;  // 0 on success
    const char* refused;       // its own refusal message
};

const Operation kOperations[] = {
    {"list",
     [] {
         const std::string tasks = ds_list_tasks();
         // Listing returns text rather than a status, so the status is rebuilt from the error
         // state: the NAS's code where there is one, otherwise -1. The error is looked at first
         // because "[]" is also what a failed listing can return.
         if (ds_last_error()[0]) return ds_last_nas_code() != 0 ? ds_last_nas_code() : -1;
         return tasks == "[]" ? 0 : -1;
     },
     "List tasks failed"},
    {"pause", [] { return ds_pause("dbid_1"); }, "pause failed"},
    {"add", [] { return ds_add_url("magnet:?xt=urn:btih:1", nullptr); }, "Add URL failed"},
};

// One reply that suits all three operations: the listing reads an empty task list from it, and the
// other two need only the success.
constexpr const char* kAccepted = R"({"success":true,"data":{"tasks":[]}})";

class Relogin : public Accounts {
  protected:
    // Relogin must be on before the connect, because the account is kept only by a login made
    // while it is on. Returns void, as the ASSERT macros need.
    void connect_relogging(const char* otp = nullptr) {
        ASSERT_EQ(ds_set_auto_relogin(1), 0);
        ASSERT_EQ(connect(login_reply("OLD", "DID0"), otp), 0) << ds_last_error();
        // Saved before the recorded requests are cleared. After the clearing, the first recorded
        // request is the operation's own.
        first_login = server.last_request().body;
        server.clear_requests();
    }
    std::string first_login;
};

TEST_F(Relogin, EndedSessionIsRenewedAndTheRequestSentOnceMore) {
    for (const Operation& op : kOperations) {
        // The codes that count as an ended session; each must lead to one login and one repeat.
        for (int code : {106, 107, 119}) {
            SCOPED_TRACE(std::string(op.name) + " " + std::to_string(code));
            connect_relogging();
            server.push(json(refusal(code)));
            server.push(json(login_reply("NEW", "DID1")));
            server.push(json(kAccepted));
            EXPECT_EQ(op.run(), 0) << ds_last_error();
            EXPECT_STREQ(ds_last_error(), "");
            const std::vector<fake::Request> sent = server.requests();
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(sid_of(sent[0]), "OLD");
            EXPECT_EQ(sent[0].header("Cookie"), "id=OLD; did=DID0");
            // A login made without a code is repeated byte for byte, although its reply handed out
            // DID0. Only a login made with a code brings that token into the renewal.
            EXPECT_EQ(sent[1].body, first_login);
            EXPECT_EQ(sid_of(sent[2]), "NEW");
            EXPECT_EQ(sent[2].header("Cookie"), "id=NEW; did=DID1");
            // The same request but for the session id.
            EXPECT_EQ(sent[2].target.substr(0, sent[2].target.find("_sid=")),
                      sent[0].target.substr(0, sent[0].target.find("_sid=")));
            // The id sits in the query for some operations and in the body for others. Where a
            // part has none, find() gives npos and substr() keeps the whole part, so it is
            // compared in full.
            EXPECT_EQ(sent[2].body.substr(0, sent[2].body.find("_sid=")),
                      sent[0].body.substr(0, sent[0].body.find("_sid=")));
            // Later calls use the new session from the start.
            server.push(json(kAccepted));
            EXPECT_EQ(op.run(), 0);
            EXPECT_EQ(sid_of(server.last_request()), "NEW");
        }
    }
}

TEST_F(Relogin, CallOfManyRequestsGoesOnOnTheRenewedSession) {
    connect_relogging();
    server.push(json(refusal(106)));
    server.push(json(login_reply("NEW")));
    server.push(json(R"({"success":true,"data":{"tasks":[{"id":"a","status":"downloading"}]}})"));
    server.push(json(R"({"success":true,"data":[{"id":"a","error":0}]})"));
    // The call makes two requests, a listing and a pause. The refused listing and the login make
    // it four, and the pause must already use the new id. The result 1 is the single downloading
    // task.
    EXPECT_EQ(ds_pause_all(), 1) << ds_last_error();
    const std::vector<fake::Request> sent = server.requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].query("method"), "pause");
    EXPECT_EQ(sid_of(sent[3]), "NEW");
}

TEST_F(Relogin, RequestIsSentAgainOnlyOnce) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        connect_relogging();
        server.push(json(refusal(106)));
        server.push(json(login_reply("NEW")));
        server.push(json(refusal(119)));
        // The result comes from the second refusal, 119, not the 106 that started the renewal.
        // Three requests show that no second login followed.
        EXPECT_EQ(op.run(), 119);
        EXPECT_EQ(std::string(ds_last_error()),
                  std::string(op.refused) + " (code 119: Invalid SID)");
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
        EXPECT_EQ(server.request_count(), 3u);
    }
}

TEST_F(Relogin, FailedLoginIsAddedToTheOperationsMessage) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        connect_relogging();
        server.push(json(refusal(107)));
        server.push(json(refusal(400)));
        // The operation's own refusal stays the return value and the NAS code; the login's 400
        // appears only in the text. Without a new session the request is not repeated, so two
        // requests went out.
        EXPECT_EQ(op.run(), 107);
        EXPECT_EQ(std::string(ds_last_error()),
                  std::string(op.refused) +
                      " (code 107: Session interrupted by duplicate login); login again failed "
                      "(code 400: No such account or incorrect password)");
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
        EXPECT_EQ(ds_last_nas_code(), 107);
        EXPECT_EQ(server.request_count(), 2u);
    }
    // A login that got no answer says why.
    connect_relogging();
    server.push(json(refusal(106)));
    server.push(fake::Step{fake::Action::CloseAtOnce, "", 0});
    EXPECT_EQ(ds_pause("dbid_1"), 106);
    // With no answer there is no code to show, so the transport's message follows a colon instead.
    // Only the start is compared, which leaves the rest of that message free.
    EXPECT_EQ(std::string(ds_last_error())
                  .rfind("pause failed (code 106: Session timeout); login again failed: HTTP "
                         "connect failed: ",
                         0),
              0u)
        << ds_last_error();
}

TEST_F(Relogin, NothingIsRepeatedWithoutAKeptAccount) {
    // Each setup ends with a live session "OLD" but no account to log in with, reached by a
    // different order of calls. The flag alone is not enough: it may be on and still have nothing
    // to use.
    const std::function<void()> setups[] = {
        // Off.
        [&] { ASSERT_EQ(connect(login_reply("OLD")), 0); },
        // Turned off after the login: the account is gone.
        [&] {
            connect_relogging();
            ASSERT_EQ(ds_set_auto_relogin(0), 0);
        },
        // Turned on after the login: there was no account to keep.
        [&] {
            ASSERT_EQ(connect(login_reply("OLD")), 0);
            ASSERT_EQ(ds_set_auto_relogin(1), 0);
        },
        // Disconnected and connected again while off.
        [&] {
            connect_relogging();
            ds_disconnect();
            ASSERT_EQ(ds_set_auto_relogin(0), 0);
            ASSERT_EQ(connect(login_reply("OLD")), 0);
            ASSERT_EQ(ds_set_auto_relogin(1), 0);
        },
    };
    for (const auto& setup : setups) {
        setup();
        // Drops the setup's login requests, so the count of three below is one request for each
        // operation.
        server.clear_requests();
        for (const Operation& op : kOperations) {
            server.push(json(refusal(106)));
            EXPECT_EQ(op.run(), 106) << op.name;
            EXPECT_EQ(std::string(ds_last_error()),
                      std::string(op.refused) + " (code 106: Session timeout)");
        }
        EXPECT_EQ(server.request_count(), 3u);
        // Back to disconnected and off, which the setups that do not set the flag first rely on.
        ds_disconnect();
        ds_set_auto_relogin(0);
    }
}

TEST_F(Relogin, OtherRefusalsAreNotRepeated) {
    connect_relogging();
    for (int code : {105, 400, 404}) {
        server.push(json(refusal(code)));
        EXPECT_EQ(ds_pause("dbid_1"), code);
    }
    // Something that is not the NAS's envelope ended no session.
    server.push(json(R"({"success":1,"error":{"code":119}})"));
    // A success value of 1 is not a boolean, so the reply is a protocol error. Its code is still
    // returned, but it starts no login: three refusals and this one make four requests.
    EXPECT_EQ(ds_pause("dbid_1"), 119);
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
    EXPECT_EQ(server.request_count(), 4u);
}

// A login refused for the account would be refused again on every call, and
// a NAS counts failed logins against the host's address.
TEST_F(Relogin, ALoginRefusedForTheAccountIsNotTriedAgain) {
    const struct {
        const char* name;
        fake::Step login;
        // True where the refusal makes the library forget the kept account. 400 and 410 do and
        // their neighbours 399 and 411 do not, so the cases cover both edges.
        bool dropped;
    } cases[] = {
        {"400", json(refusal(400)), true},
        {"407", json(refusal(407)), true},
        {"410", json(refusal(410)), true},
        {"411", json(refusal(411)), false},
        {"399", json(refusal(399)), false},
        {"no answer", fake::Step{fake::Action::CloseAtOnce, "", 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect_relogging();
        server.push(json(refusal(119)));
        server.push(c.login);
        EXPECT_EQ(ds_pause("dbid_1"), 119);
        EXPECT_NE(std::string(ds_last_error()).find("; login again failed"), std::string::npos);
        // The second call is counted alone: one request if the account was dropped, three if the
        // login is tried again.
        server.clear_requests();
        server.push(json(refusal(119)));
        if (c.dropped) {
            // As if relogin were off: the session's own error, nothing more sent.
            EXPECT_EQ(ds_pause("dbid_1"), 119);
            EXPECT_STREQ(ds_last_error(), "pause failed (code 119: Invalid SID)");
            EXPECT_EQ(server.request_count(), 1u);
        } else {
            server.push(json(login_reply("NEW")));
            server.push(json(kAccepted));
            EXPECT_EQ(ds_pause("dbid_1"), 0) << ds_last_error();
            EXPECT_EQ(server.request_count(), 3u);
        }
        ds_disconnect();
    }
}

// A fake NAS that answers each connection on its own thread, so that one
// request can be held back while others are answered.
class ThreadedNas {
  public:
    // The answer function can run on several threads at once, so it must lock whatever state it
    // shares.
    explicit ThreadedNas(std::function<std::string(const fake::Request&)> answer) {
        server_.set_handler(
            [answer = std::move(answer)](const fake::Request& r) { return fake::json(answer(r)); });
    }
    int port() const { return server_.port(); }
    std::vector<fake::Request> requests() const { return server_.requests(); }

  private:
    fake::FakeServer server_{false, true};
};

// Holds a request back until the test lets it go.
class Gate {
  public:
    // Announces the arrival, then sleeps until open(). wait() gives up the mutex while asleep,
    // which is what lets open() take it.
    void pass() {
        std::unique_lock<std::mutex> lock(mu_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Both flags stay set once raised, so it does not matter which side comes first. A gate
    // therefore serves only once, and each case below makes its own.
    void wait_reached() {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [&] { return reached_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

// While one thread logs in again, another ends the session or connects
// elsewhere. The renewal must not publish: NAS A's new session id would be
// sent to NAS B, or a session the host ended would come back. It is logged
// out, the caller's request is not sent again, and the caller gets what the
// session in force gives.
TEST_F(Relogin, ARenewalThatLostToTheHostIsLoggedOutAndNeverUsed) {
    enum class Host { Disconnects, ConnectIsRefused, ConnectsElsewhere };
    const struct {
        const char* name;
        Host host;
        const char* error;
        int kind;
    } cases[] = {
        {"disconnect", Host::Disconnects, "Not connected to NAS", DS_ERR_NOT_CONNECTED},
        {"refused connect", Host::ConnectIsRefused, "Not connected to NAS", DS_ERR_NOT_CONNECTED},
        {"connect", Host::ConnectsElsewhere, "Get info failed (code 119: Invalid SID)", DS_ERR_NAS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate second_login;
        std::mutex mu;
        int logins = 0;
        // Declared after the gate, mutex and counter that its handler refers to, so the server is
        // destroyed before they are.
        ThreadedNas nas_a([&](const fake::Request& r) -> std::string {
            if (is_login(r)) {
                int n;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    // The number is copied out and the lock released before the gate; holding the
                    // lock there would stall any other login.
                    n = ++logins;
                }
                // Login 1 is the connect and login 2 is the renewal, the one to hold back.
                if (n == 2) second_login.pass();
                return login_reply("A" + std::to_string(n));
            }
            if (r.query("method") == "logout") return R"({"success":true})";
            // A1 is refused from the start, so the first ds_info() triggers the renewal. Other ids
            // would be accepted, so a request wrongly sent with A2 would succeed and show up in
            // the checks.
            return sid_of(r) == "A1" ? refusal(119) : R"({"success":true,"data":{}})";
        });
        fake::FakeServer& nas_b = server;
        const bool elsewhere = c.host == Host::ConnectsElsewhere;

        ASSERT_EQ(ds_set_auto_relogin(1), 0);
        ASSERT_EQ(ds_connect("127.0.0.1", nas_a.port(), "admin", "pw"), 0) << ds_last_error();
        std::string info, error;
        int kind = -1;
        std::thread caller([&] {
            // The result and error are copied in the calling thread right after the call, as the
            // main thread makes library calls of its own meanwhile.
            info = ds_info();
            error = ds_last_error();
            kind = ds_last_error_kind();
        });
        // From here the renewal's login has reached NAS A and is unanswered, so the host's step
        // below is certain to fall in the middle of it.
        second_login.wait_reached();
        switch (c.host) {
            case Host::Disconnects: EXPECT_EQ(ds_disconnect(), 0); break;
            case Host::ConnectIsRefused:
                nas_b.push(json(refusal(400)));
                // A refused connect still ends the earlier session, which is why this case expects
                // "Not connected to NAS" just as the disconnect does.
                EXPECT_EQ(ds_connect("127.0.0.1", nas_b.port(), "admin", "pw"), 400);
                break;
            case Host::ConnectsElsewhere:
                nas_b.push(json(login_reply("B1")));
                EXPECT_EQ(ds_connect("127.0.0.1", nas_b.port(), "admin", "pw"), 0);
                break;
        }
        EXPECT_EQ(ds_is_connected(), elsewhere ? 1 : 0);
        second_login.open();
        caller.join();
        EXPECT_EQ(info, "{}");
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(kind, c.kind);
        // The same value as before the gate opened: the late login changed nothing.
        EXPECT_EQ(ds_is_connected(), elsewhere ? 1 : 0);

        // The session it opened is logged out on NAS A; nothing else used it.
        int logouts_of_a2 = 0;
        for (const fake::Request& r : nas_a.requests()) {
            if (sid_of(r) != "A2") continue;
            EXPECT_EQ(r.query("method"), "logout");
            ++logouts_of_a2;
        }
        EXPECT_EQ(logouts_of_a2, 1);
        // Nothing of NAS A's sessions reaches NAS B, now or later.
        if (elsewhere) nas_b.push(json(R"({"success":true,"data":{"v":1}})"));
        EXPECT_EQ(std::string(ds_info()), elsewhere ? R"({"v":1})" : "{}");
        EXPECT_STREQ(ds_last_error(), elsewhere ? "" : "Not connected to NAS");
        for (const fake::Request& r : nas_b.requests()) {
            EXPECT_EQ(r.raw.find("A1"), std::string::npos) << r.raw;
            EXPECT_EQ(r.raw.find("A2"), std::string::npos) << r.raw;
        }
        // None after a plain disconnect, the refused login alone after a refused connect, and the
        // login plus the last ds_info() when connected elsewhere.
        EXPECT_EQ(nas_b.request_count(), std::size_t{c.host == Host::Disconnects ? 0u
                                                     : elsewhere                 ? 2u
                                                                                 : 1u});
        ds_disconnect();
        // Cleared after the disconnect, so that a request it may send is not counted in the next
        // case.
        nas_b.clear_requests();
    }
}

// The caller of a renewal that won is held once it published the renewed
// session, while the host disconnects or connects the session to another
// NAS. The call goes on with the value it published, or ends as a lost
// renewal does, and never sends its request to whatever the session holds
// now: NAS B must not delete its own dbid_2.
Gate* g_held_after_renewal = nullptr;

TEST_F(Relogin, ACallGoesOnOnlyWithTheRenewalItPublished) {
    const struct {
        const char* name;
        bool elsewhere;
        int rc;
        const char* error;
        int kind;
    } cases[] = {
        {"disconnect", false, -1, "Not connected to NAS", DS_ERR_NOT_CONNECTED},
        {"connect elsewhere", true, 119, "delete failed (code 119: Invalid SID)", DS_ERR_NAS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeServer nas_a;
        fake::FakeServer& nas_b = server;
        ASSERT_EQ(ds_set_auto_relogin(1), 0);
        nas_a.push(json(login_reply("A1")));
        ASSERT_EQ(ds_connect("127.0.0.1", nas_a.port(), "admin", "pw"), 0) << ds_last_error();
        nas_a.push(json(refusal(119)));
        nas_a.push(json(login_reply("A2")));
        Gate held;
        g_held_after_renewal = &held;
        synods::test_hooks::after_relogin_published = [] { g_held_after_renewal->pass(); };
        int rc = 0, kind = 0;
        std::string error;
        std::thread caller([&] {
            rc = ds_delete("dbid_2", 0);
            error = ds_last_error();
            kind = ds_last_error_kind();
        });
        held.wait_reached();
        synods::test_hooks::after_relogin_published = nullptr;
        if (c.elsewhere) {
            nas_b.push(json(login_reply("B1")));
            EXPECT_EQ(ds_connect("127.0.0.1", nas_b.port(), "admin", "pw"), 0) << ds_last_error();
        } else {
            EXPECT_EQ(ds_disconnect(), 0);
        }
        held.open();
        caller.join();
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(kind, c.kind);
        // NAS A saw the delete once (refused); NAS B at most the host's login.
        int deletes = 0;
        for (const fake::Request& r : nas_a.requests()) deletes += r.query("method") == "delete";
        EXPECT_EQ(deletes, 1);
        for (const fake::Request& r : nas_b.requests()) EXPECT_TRUE(is_login(r)) << r.raw;
        EXPECT_EQ(nas_b.request_count(), c.elsewhere ? 1u : 0u);
        ds_disconnect();
        nas_b.clear_requests();
    }
}

TEST_F(Relogin, TrustedDeviceLogsInAgainWithoutTheCode) {
    // The device token that the code earned stands in for it.
    connect_relogging("123456");
    server.push(json(refusal(106)));
    server.push(json(login_reply("NEW", "DID0")));
    server.push(json(kAccepted));
    EXPECT_EQ(ds_pause("dbid_1"), 0) << ds_last_error();
    ASSERT_EQ(server.request_count(), 3u);
    EXPECT_EQ(server.requests()[1].body,
              "api=SYNO.API.Auth&version=6&method=login&account=admin&passwd=pw"
              "&session=DownloadStation&format=sid&device_name=synods&device_id=DID0");
    // A device id the host sets now belongs to the next connect's NAS and
    // account, which may be another: the renewal keeps the earned token.
    ASSERT_EQ(ds_set_device_id("STORED"), 0);
    server.clear_requests();
    server.push(json(refusal(119)));
    server.push(json(login_reply("NEWER")));
    server.push(json(kAccepted));
    EXPECT_EQ(ds_pause("dbid_1"), 0) << ds_last_error();
    ASSERT_EQ(server.request_count(), 3u);
    EXPECT_NE(server.requests()[1].body.find("&device_id=DID0"), std::string::npos);
    // Once a connect to this NAS as this account took it, it comes first.
    server.push(json(login_reply("S2")));
    ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "pw"), 0);
    server.clear_requests();
    server.push(json(refusal(119)));
    server.push(json(login_reply("S3")));
    server.push(json(kAccepted));
    EXPECT_EQ(ds_pause("dbid_1"), 0) << ds_last_error();
    ASSERT_EQ(server.request_count(), 3u);
    EXPECT_NE(server.requests()[1].body.find("&device_id=STORED"), std::string::npos);
}

// A NAS whose first session ends after a number of requests: requests with an
// ended or unknown session id get 106, a login opens the next session.
class ExpiringNas {
  public:
    explicit ExpiringNas(int requests_before_end) : left_(requests_before_end) {}

    fake::Step answer(const fake::Request& r) {
        // One lock covers the check, the countdown and the change of session, so each request is
        // judged against a single state.
        std::lock_guard<std::mutex> lock(mu_);
        if (is_login(r)) {
            ++logins_;
            valid_ = "S" + std::to_string(logins_);
            return json(login_reply(valid_));
        }
        const std::string sid = sid_of(r);
        // The empty test matters: valid_ is empty while no session is open, and a request without
        // an id would otherwise match it. The cookie must hold the id alone, since these logins
        // hand out no device token.
        if (sid.empty() || sid != valid_ || r.header("Cookie") != "id=" + sid) {
            ++refused_;
            return json(refusal(106));
        }
        // The request that brings the count to zero is still accepted, and the session ends after
        // it. At zero the counting stops, so the renewed session lasts until end_after(). A
        // request is repeated only once, so a second end soon after the first could make a call
        // fail.
        if (left_ > 0 && --left_ == 0) valid_.clear();
        return json(kAccepted);
    }
    // Starts the count again for the next round.
    void end_after(int requests) {
        std::lock_guard<std::mutex> lock(mu_);
        left_ = requests;
    }
    int logins() {
        std::lock_guard<std::mutex> lock(mu_);
        return logins_;
    }
    int refused() {
        std::lock_guard<std::mutex> lock(mu_);
        return refused_;
    }

  private:
    std::mutex mu_;
    std::string valid_;
    int left_;
    int logins_ = 0;
    int refused_ = 0;
};

TEST_F(Relogin, SixteenThreadsShareOneRenewalEachTimeTheSessionEnds) {
    constexpr int kThreads = 16;
    constexpr int kCallsEach = 12;
    constexpr int kRounds = 3;
    // 16 threads with 12 calls each make 192 calls, so the session ends after 64 accepted requests
    // and the rest need a new one.
    ExpiringNas nas(kThreads * kCallsEach / 3);
    server.set_handler([&](const fake::Request& r) { return nas.answer(r); });
    ASSERT_EQ(ds_set_auto_relogin(1), 0);
    ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "pw"), 0) << ds_last_error();
    for (int round = 0; round < kRounds; ++round) {
        // Each round the session ends a third of the way through.
        if (round > 0) nas.end_after(kThreads * kCallsEach / 3);
        // One slot for each thread, sized before any starts, so the threads write without a lock
        // and the main thread reads after joining them.
        std::vector<std::string> failures(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while the threads run.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCallsEach; ++i) {
                    // The offset by t starts neighbouring threads on different operations, so
                    // reads, actions and adds meet the ended session together.
                    const Operation& op = kOperations[(t + i) % std::size(kOperations)];
                    if (op.run() != 0 && failures[t].empty()) {
                        failures[t] = std::string(op.name) + ": " + ds_last_error();
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (const std::string& failure : failures) EXPECT_EQ(failure, "");
        // One login per end of the session, whatever the number of threads.
        EXPECT_EQ(nas.logins(), round + 2);
    }
    // Proves that requests did run into an ended session and that the calls succeeded through
    // renewal.
    EXPECT_GT(nas.refused(), 0);
}

}  // namespace
