// Logging in, checking and logging out against the simulator.
#include <string>

#include "fixture.h"
#include "synology/core/core.h"

namespace integ {
namespace {

class Session : public SimSuite {
  public:
    static void SetUpTestSuite() { start_suite_sim({"--tick-ms", kFrozen}); }

  protected:
    // Each test logs in itself.
    void SetUp() override { ASSERT_NE(suite_sim(), nullptr); }

    int login(const char* account, const char* password) {
        return ds_connect(kHost, suite_sim()->port(), account, password);
    }

    // The NAS's status code for a session check made with `sid`, sent as the library sends
    // it (query and cookie); -1 when there is no usable reply.
    int check_session(const std::string& sid) {
        const std::string path =
            "/webapi/DownloadStation/info.cgi?api=SYNO.DownloadStation.Info&version=1"
            "&method=getinfo&_sid=" +
            sid;
        const std::string cookie = "id=" + sid;
        http_response resp{};
        char err[256] = "";
        if (http_request("GET", kHost, suite_sim()->port(), path.c_str(), cookie.c_str(), nullptr,
                         nullptr, 0, 5, &resp, err, sizeof err) != 0) {
            ADD_FAILURE() << err;
            return -1;
        }
        const Json reply(resp.body);
        http_response_free(&resp);
        if (yyjson_is_true(yyjson_obj_get(reply.root(), "success"))) return 0;
        return static_cast<int>(int_of(yyjson_obj_get(reply.root(), "error"), "code"));
    }
};

TEST_F(Session, WrongAccountOrPasswordIsRefusedWithTheLoginText) {
    struct Case {
        const char* account;
        const char* password;
    } cases[] = {{kAccount, "wrong"}, {kAccount, nullptr}, {"nobody", kPassword.c_str()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(login(c.account, c.password), 400);
        EXPECT_STREQ(ds_last_error(),
                     "Login failed (code 400: No such account or incorrect password)");
        EXPECT_EQ(ds_is_connected(), 0);
        EXPECT_EQ(ds_ping(), 0);
        EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    }
}

TEST_F(Session, LoginPingAndLogout) {
    ASSERT_EQ(login(kAccount, kPassword.c_str()), 0) << ds_last_error();
    EXPECT_STREQ(ds_last_error(), "");
    EXPECT_EQ(ds_is_connected(), 1);
    EXPECT_EQ(ds_ping(), 1);
    EXPECT_STREQ(ds_last_error(), "");

    EXPECT_EQ(ds_disconnect(), 0);
    EXPECT_EQ(ds_is_connected(), 0);
    EXPECT_EQ(ds_ping(), 0);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_STREQ(ds_list_tasks(), "[]");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_pause("dbid_1"), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");

    // A second login opens a session of its own.
    ASSERT_EQ(login(kAccount, kPassword.c_str()), 0) << ds_last_error();
    EXPECT_EQ(ds_ping(), 1);
}

// The logout must reach the NAS: a session id kept from before it is refused there.
TEST_F(Session, LogoutEndsTheSessionOnTheNas) {
    ASSERT_EQ(login(kAccount, kPassword.c_str()), 0) << ds_last_error();
    const std::string sid = synods::current_session()->sid;
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(check_session(sid), 0);

    ds_disconnect();
    EXPECT_EQ(check_session(sid), 119);
}

}  // namespace
}  // namespace integ
