/*
 * Checks reading and setting the download schedule against a fake NAS. Both calls are GET requests
 * to one endpoint and differ in the method parameter and, for setting, two switches. Reading
 * returns the NAS's object as text, or "{}" when there is none; setting returns 0, the NAS's error
 * code or -1. Each outcome is compared with the last error and its kind, which the next call
 * replaces, so they are checked right after the call they belong to.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/nas.h"

using fake::json;

namespace {

const std::string kSchedulePath =
    "/webapi/DownloadStation/schedule.cgi?api=SYNO.DownloadStation.Schedule&version=1";

// A valid call with fixed switches, so that in the failure cases the reply alone decides the
// result.
int turn_on() {
    return ds_set_schedule(1, 0);
}

class Schedule : public fake::NasTest {};

TEST_F(Schedule, RequestsAreGetsWithTheSession) {
    // The session comes from the base fixture. The check inside the lambda runs while the call is
    // being answered, and the request it sent is handed back for the checks below.
    fake::Request req =
        answer(R"({"success":true,"data":{"enabled":true,"emule_enabled":false}})",
               [] { EXPECT_STREQ(ds_schedule(), R"({"enabled":true,"emule_enabled":false})"); });
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, kSchedulePath + "&method=getconfig&_sid=SID1");
    EXPECT_EQ(req.header("Cookie"), fake::kCookie);
    // The switches, too, travel in the query and not in a body.
    EXPECT_EQ(req.body, "");
    // All four combinations are sent. With {1, 0} and {0, 1} both present, two switches passed in
    // the wrong order would show.
    struct Case {
        int enabled, emule;
        std::string query;
    } cases[] = {
        {1, 0, "enabled=true&emule_enabled=false"},
        {0, 1, "enabled=false&emule_enabled=true"},
        {0, 0, "enabled=false&emule_enabled=false"},
        {1, 1, "enabled=true&emule_enabled=true"},
    };
    for (const auto& c : cases) {
        req = answer(R"({"success":true})",
                     [&] { EXPECT_EQ(ds_set_schedule(c.enabled, c.emule), 0); });
        // The numbers 1 and 0 become the words true and false, and the session id comes last,
        // after the switches.
        EXPECT_EQ(req.target, kSchedulePath + "&method=setconfig&" + c.query + "&_sid=SID1");
        EXPECT_STREQ(ds_last_error(), "");
    }
}

// The schedule is an object: one passes through as the NAS gives it, any
// other data is no schedule (the tool would read it as one that is off).
TEST_F(Schedule, DataPassesThroughWhenItIsAnObject) {
    // Data that is left out gives "{}" without an error, while null gives "{}" with one. A key the
    // client does not know, such as "extra", is kept.
    struct Case {
        const char* reply;
        const char* result;
        const char* error;
    } cases[] = {
        {R"({"success":true,"data":{"enabled":false,"emule_enabled":true,"extra":[1]}})",
         R"({"enabled":false,"emule_enabled":true,"extra":[1]})", ""},
        {R"({"success":true})", "{}", ""},
        {R"({"success":true,"data":[]})", "{}",
         "Failed to parse schedule JSON: data is not an object"},
        {R"({"success":true,"data":null})", "{}",
         "Failed to parse schedule JSON: data is not an object"},
        {R"({"success":true,"data":"on"})", "{}",
         "Failed to parse schedule JSON: data is not an object"},
        {R"({"success":true,"data":1})", "{}",
         "Failed to parse schedule JSON: data is not an object"},
    };
    for (const auto& c : cases) {
        server.push(json(c.reply));
        EXPECT_STREQ(ds_schedule(), c.result);
        EXPECT_STREQ(ds_last_error(), c.error);
        // The expected error text also picks the kind: an empty one stands for success, and the
        // others here are protocol errors.
        EXPECT_EQ(ds_last_error_kind(), c.error[0] ? DS_ERR_PROTOCOL : DS_OK);
    }
}

// A refusal by the NAS names the call, "Get" or "Set", but an unreadable or lost reply gives the
// same text for both.
TEST_F(Schedule, FailuresNameTheSchedule) {
    struct Case {
        fake::Step reply;
        std::string get_error, set_error;
        // The rc is what the setting call returns. Code 105 comes back as 105; a refusal without a
        // code says "code 0" in its text but returns -1.
        int kind, rc;
    } cases[] = {
        {json(R"({"success":false,"error":{"code":105}})"),
         "Get schedule failed (code 105: The logged in session does not have permission)",
         "Set schedule failed (code 105: The logged in session does not have permission)",
         DS_ERR_NAS, 105},
        {json(R"({"success":false})"), "Get schedule failed (code 0: Synology error)",
         "Set schedule failed (code 0: Synology error)", DS_ERR_NAS, -1},
        {json("<html>"), "Failed to parse schedule JSON: <html>",
         "Failed to parse schedule JSON: <html>", DS_ERR_PROTOCOL, -1},
        {json(""), "Failed to parse schedule JSON: empty", "Failed to parse schedule JSON: empty",
         DS_ERR_PROTOCOL, -1},
        {fake::Step{fake::Action::CloseAtOnce, "", 0},
         "HTTP schedule request failed: Empty response from server",
         "HTTP schedule request failed: Empty response from server", DS_ERR_TRANSPORT, -1},
    };
    for (const auto& c : cases) {
        server.push(c.reply);
        EXPECT_STREQ(ds_schedule(), "{}");
        EXPECT_EQ(ds_last_error(), c.get_error);
        EXPECT_EQ(ds_last_error_kind(), c.kind);
        // The first call has used up the queued reply, so the setting call needs its own copy.
        server.push(c.reply);
        EXPECT_EQ(turn_on(), c.rc);
        EXPECT_EQ(ds_last_error(), c.set_error);
        EXPECT_EQ(ds_last_error_kind(), c.kind);
    }
}

// Other numbers are not taken as true: 2 and -1 are refused for either switch. The first switch is
// checked first, so {2, 2} is reported as a bad "enabled" and the second is not mentioned.
TEST_F(Schedule, SwitchesOtherThanZeroOrOneAreRefusedUnsent) {
    struct Case {
        int enabled, emule;
        const char* error;
    } cases[] = {
        {2, 0, "enabled must be 0 or 1"},        {-1, 1, "enabled must be 0 or 1"},
        {2, 2, "enabled must be 0 or 1"},        {1, 2, "emule_enabled must be 0 or 1"},
        {0, -1, "emule_enabled must be 0 or 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ds_set_schedule(c.enabled, c.emule), -1);
        EXPECT_STREQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    }
    EXPECT_EQ(server.request_count(), 0u);
    ds_disconnect();
    // Drops the logout that the disconnect has just sent, so that the last count covers the
    // refused calls alone.
    server.clear_requests();
    EXPECT_STREQ(ds_schedule(), "{}");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    // Both switches are out of range, yet the missing session is what gets reported, so the
    // connection is checked before the values.
    EXPECT_EQ(ds_set_schedule(5, 5), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NOT_CONNECTED);
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
