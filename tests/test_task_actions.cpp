/*
 * Checks the calls that pause, resume, delete and move download tasks against a fake NAS, both for
 * id lists given by the caller and for bulk calls that pick the tasks themselves. A test scripts
 * the server's replies, runs a call through the C interface, then compares the result, the
 * last-error state and the recorded requests. A bulk call fetches a listing before it sends its
 * action, so the fixture can answer by target: the listing URL gets one reply, other requests get
 * another. Expected targets are spelled out with session SID1 and must match byte for byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/nas.h"
#include "synology/core/core.h"

using fake::json;

namespace {

constexpr const char* kTaskPath =
    "/webapi/DownloadStation/task.cgi?api=SYNO.DownloadStation.Task&version=1";
// The fixture tells a listing from an action by comparing the request's target with this whole
// string, so a change in the listing's parameters or their order would make listings look like
// actions.
const std::string kListTarget = std::string(kTaskPath) + "&method=list&_sid=SID1";

// The ids and the extra text are inserted as they are, so callers pass them already
// percent-encoded, as in "a%2Cb" and "&force_complete=true".
std::string action_target(const std::string& method, const std::string& ids,
                          const std::string& extra = "") {
    return std::string(kTaskPath) + "&method=" + method + "&id=" + ids + extra + "&_sid=SID1";
}

// Works on the still-encoded value. In "a%2Cb" the separator is found at 1, so "a" is taken, pos
// moves to 4 and "b" remains.
std::vector<std::string> split_ids(const std::string& value) {
    std::vector<std::string> ids;
    std::size_t pos = 0;
    for (std::size_t comma; (comma = value.find("%2C", pos)) != std::string::npos;
         pos = comma + 3) {
        ids.push_back(value.substr(pos, comma - pos));
    }
    // The last id has no separator behind it and is added here, so an empty value yields one empty
    // id and the result is never empty.
    ids.push_back(value.substr(pos));
    return ids;
}

// Gives every task the same status. Ids and status are pasted in without JSON escaping, so they
// must hold no quote or backslash.
std::string task_list(const std::vector<std::string>& ids, const char* status) {
    std::string body = R"({"success":true,"data":{"tasks":[)";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        body += (i ? "," : "") + std::string(R"({"id":")") + ids[i] + R"(","status":")" + status +
                "\"}";
    }
    return body + "]}}";
}

using Action = int (*)();
// These wrappers fix the arguments so that calls with different parameters share one pointer type
// and fit into the same table. Bulk calls such as ds_pause_all have that type already.
int pause_ab() {
    return ds_pause("a,b");
}
int resume_ab() {
    return ds_resume("a,b");
}
// The flag 1 is expected in the request as force_complete=true, and the 0 of delete_kept as
// force_complete=false.
int delete_forced() {
    return ds_delete("a,b", 1);
}
int delete_kept() {
    return ds_delete("a,b", 0);
}
// The leading slash and the space are there to be changed: the request must carry
// video%2Fnew%20films.
int move_ab() {
    return ds_set_destination("a,b", "/video/new films");
}

// Moving tasks is the task API's version 2.
std::string edit_target(const std::string& ids, const std::string& destination) {
    // Both arguments must already be encoded. The destination takes the place where action_target
    // puts its extra text, between the ids and the session.
    return "/webapi/DownloadStation/task.cgi?api=SYNO.DownloadStation.Task&version=2&method=edit"
           "&id=" +
           ids + "&destination=" + destination + "&_sid=SID1";
}

// Tests whose call needs both a listing and an action use serve(). Tests that depend on the order
// of the replies push them on the server instead.
class TaskActions : public fake::NasTest {
  protected:
    // Answers listings with `listing` and every action with `action_reply`.
    void serve(const std::string& listing,
               const std::string& action_reply = R"({"success":true})") {
        // The handler holds its own copies because it runs after serve() has returned, when a
        // default or temporary argument no longer exists.
        server.set_handler([listing, action_reply](const fake::Request& req) {
            return json(req.target == kListTarget ? listing : action_reply);
        });
    }
    // Keeps the order of arrival, so that one batch of a bulk call can be compared with the batch
    // that follows it.
    std::vector<fake::Request> actions() const {
        std::vector<fake::Request> out;
        for (const auto& r : server.requests()) {
            if (r.target != kListTarget) out.push_back(r);
        }
        return out;
    }
};

TEST_F(TaskActions, ActionsSendTheIdListAndExtraBeforeTheSession) {
    struct Case {
        Action call;
        std::string target;
    } cases[] = {
        {pause_ab, action_target("pause", "a%2Cb")},
        {resume_ab, action_target("resume", "a%2Cb")},
        {delete_forced, action_target("delete", "a%2Cb", "&force_complete=true")},
        {delete_kept, action_target("delete", "a%2Cb", "&force_complete=false")},
        {move_ab, edit_target("a%2Cb", "video%2Fnew%20films")},
    };
    // Each call gets a plain success, and its target is compared whole, which fixes the order of
    // the parameters as well as their values.
    for (const auto& c : cases) {
        fake::Request req = answer(R"({"success":true})", [&] { EXPECT_EQ(c.call(), 0); });
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, c.target);
        // The session travels twice, as _sid in the target and again in this cookie.
        EXPECT_EQ(req.header("Cookie"), fake::kCookie);
    }
    // Characters inside an id are encoded as well: the space becomes %20 and the slash %2F, while
    // the underscore stays.
    fake::Request req = answer(R"({"success":true})", [] { ds_pause("dbid_1 x/y"); });
    EXPECT_EQ(req.query("id"), "dbid_1%20x%2Fy");
}

// A positive code from the NAS is returned as it is, and a failure without a usable code gives -1.
// In a data list the first entry with an error decides, so b's 405 wins over the 404 of c behind
// it.
TEST_F(TaskActions, RepliesAreReadForTheRequestAndTheFirstFailedTask) {
    struct Case {
        Action call;
        const char* reply;
        int rc;
        // Compared whole. A task whose id is not a text, such as 7, is left unnamed, which
        // explains the two spaces in "Task  delete failed".
        const char* error;
    } cases[] = {
        {pause_ab, R"({"success":true})", 0, ""},
        {pause_ab, R"({"success":true,"data":[]})", 0, ""},
        {pause_ab, R"({"success":true,"data":{"error":405}})", 0, ""},
        {pause_ab, R"({"success":true,"data":[3,{"id":"a","error":0},{"id":"b"},"x",null]})", 0,
         ""},
        {pause_ab,
         R"({"success":true,"data":[{"id":"a","error":0},{"id":"b","error":405},)"
         R"({"id":"c","error":404}]})",
         405, "Task b pause failed (code 405: Invalid task action)"},
        {delete_kept, R"({"success":true,"data":[{"id":7,"error":404}]})", 404,
         "Task  delete failed (code 404: Invalid task id)"},
        {pause_ab, R"({"success":false,"error":{"code":119}})", 119,
         "pause failed (code 119: Invalid SID)"},
        {resume_ab, R"({"success":false,"error":{"code":0}})", -1,
         "resume failed (code 0: Synology error)"},
        {pause_ab, R"({"success":false})", -1, "pause failed (code 0: Synology error)"},
        {pause_ab, R"({"success":false,"error":{"code":105.0}})", -1,
         "pause failed (code 0: Synology error)"},
        {pause_ab, R"({"success":1,"error":{"code":105}})", 105,
         "pause failed (code 105: The logged in session does not have permission)"},
        {pause_ab, R"({})", -1, "pause failed (code 0: Synology error)"},
        {pause_ab, R"([{"success":true}])", -1, "pause failed (code 0: Synology error)"},
        {delete_forced, "<html>busy</html>", -1,
         "Failed to parse delete JSON response: <html>busy</html>"},
        {move_ab, R"({"success":true,"data":[{"id":"a","error":0}]})", 0, ""},
        {move_ab, R"({"success":true,"data":[{"id":"b","error":404}]})", 404,
         "Task b edit failed (code 404: Invalid task id)"},
        {move_ab, R"({"success":false,"error":{"code":403}})", 403,
         "edit failed (code 403: Destination denied)"},
        {move_ab, R"({"success":false,"error":{"code":104}})", 104,
         "edit failed (code 104: The requested version does not support the functionality)"},
        {move_ab, "nope", -1, "Failed to parse edit JSON response: nope"},
    };
    // Only the JSON value true is a success, so success 1 with code 105 fails with 105. A code of
    // 105.0 is no integer and is shown as 0 with result -1. Data that is an object instead of a
    // list is not searched for task errors, and list entries that are no objects are passed over.
    for (const auto& c : cases) {
        answer(c.reply, [&] { EXPECT_EQ(c.call(), c.rc) << c.reply; });
        EXPECT_STREQ(ds_last_error(), c.error) << c.reply;
    }
}

// A task's "error" that is present and not the integer 0 is its failure: a
// code when it is a positive int, else -1 of kind protocol, never a success
// and never a code of the library's own (-3) or a wrapped one.
TEST_F(TaskActions, EveryErrorButTheIntegerZeroIsTheTasksFailure) {
    // 2147483647 is the largest int and is still returned, while 2147483648 gives -1. 4294967296
    // is 2 to the 32nd power and would turn into 0, a success, if cut to 32 bits.
    // 18446744073709551616 is 2 to the 64th and does not fit even an unsigned 64-bit integer.
    struct Case {
        const char* error;
        int rc;
    } cases[] = {
        {"0", 0},         {"-0", 0},          {"545", 545},       {"2147483647", 2147483647},
        {"-3", -1},       {"2147483648", -1}, {"4294967296", -1}, {"18446744073709551616", -1},
        {R"("545")", -1}, {"545.0", -1},      {"1e400", -1},      {"0.0", -1},
        {"null", -1},     {"true", -1},       {"{}", -1},
    };
    // All four actions must read task errors by the same rule, so the whole table is run for each.
    for (Action call : {pause_ab, resume_ab, delete_forced, move_ab}) {
        for (const auto& c : cases) {
            // The error text goes in without quotes, so every entry of the table is a piece of
            // JSON: 545 is a number, and the entry that brings its own quotes is a string.
            const std::string reply =
                std::string(R"({"success":true,"data":[{"id":"a","error":)") + c.error + "}]}";
            answer(reply, [&] { EXPECT_EQ(call(), c.rc) << reply; });
            // The kind follows from the result: 0 is no error, a positive code came from the NAS,
            // and -1 means the reply broke the protocol.
            const int kind = c.rc == 0 ? DS_OK : c.rc > 0 ? DS_ERR_NAS : DS_ERR_PROTOCOL;
            EXPECT_EQ(ds_last_error_kind(), kind) << reply;
            // A value that is no usable code must not show up here: for "-3" the NAS code stays 0.
            EXPECT_EQ(ds_last_nas_code(), c.rc > 0 ? c.rc : 0) << reply;
            if (c.rc < 0) {
                EXPECT_NE(std::strstr(ds_last_error(), "failed (error is no status code)"), nullptr)
                    << ds_last_error();
            }
        }
    }
}

// The connection is closed without an answer, so there is no code to return and the result is -1.
// A move is reported as "edit", the method name in its request.
TEST_F(TaskActions, TransportFailureNamesTheAction) {
    server.push(fake::Step{fake::Action::CloseAtOnce, "", 0});
    EXPECT_EQ(ds_resume("a"), -1);
    EXPECT_STREQ(ds_last_error(), "HTTP resume failed: Empty response from server");
    server.push(fake::Step{fake::Action::CloseAtOnce, "", 0});
    EXPECT_EQ(ds_set_destination("a", "v"), -1);
    EXPECT_STREQ(ds_last_error(), "HTTP edit failed: Empty response from server");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_TRANSPORT);
}

// The destination is settled as for adding, but nothing left is refused,
// not sent as the default folder.
TEST_F(TaskActions, MovingSettlesTheDestinationAndRefusesNone) {
    struct Case {
        const char* ids;
        const char* destination;
        const char* sent;  // the destination value, or null: refused unsent
        const char* error;
    } cases[] = {
        {"a", "video", "video", ""},
        {"a", "//\\video/x/", "video%2Fx%2F", ""},
        {"a", "a&b=c", "a%26b%3Dc", ""},
        {"a", nullptr, nullptr, "Destination cannot be empty"},
        {"a", "", nullptr, "Destination cannot be empty"},
        {"a", "/\\/", nullptr, "Destination cannot be empty"},
        {nullptr, "video", nullptr, "Task IDs cannot be empty"},
        {"", nullptr, nullptr, "Task IDs cannot be empty"},
    };
    // Only leading slashes and backslashes are dropped, so the second case is sent as video/x/
    // with its last slash. In the last case both arguments are missing, and the ids are reported
    // first.
    for (const auto& c : cases) {
        server.clear_requests();
        // A reply is queued only where a request is expected, so none is left over for a later
        // case.
        if (c.sent) server.push(json(R"({"success":true})"));
        const int rc = ds_set_destination(c.ids, c.destination);
        EXPECT_STREQ(ds_last_error(), c.error);
        if (c.sent) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(server.last_request().target, edit_target("a", c.sent));
        } else {
            EXPECT_EQ(rc, -1) << c.error;
            EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT) << c.error;
            EXPECT_EQ(server.request_count(), 0u) << c.error;
        }
    }
    // The fixed part already holds the one-byte destination, so the ids bring the path to
    // kMaxGetPath + 1, which is 8178 bytes. Encoding leaves the letter a alone, so one character
    // is one byte of the path.
    const std::size_t fixed = edit_target("", "v").size();
    const std::string ids(synods::kMaxGetPath - fixed + 1, 'a');
    server.clear_requests();
    EXPECT_EQ(ds_set_destination(ids.c_str(), "v"), -1);
    EXPECT_STREQ(ds_last_error(), "Request path for edit too long (8178 bytes, limit 8177)");
    EXPECT_EQ(server.request_count(), 0u);
}

// Argument errors are checked while the session is open, because without one the connection error
// takes their place.
TEST_F(TaskActions, EmptyIdsAndNoSessionSendNothing) {
    EXPECT_EQ(ds_pause(nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "Task IDs cannot be empty");
    EXPECT_EQ(ds_delete("", 1), -1);
    EXPECT_STREQ(ds_last_error(), "Task IDs cannot be empty");

    ds_disconnect();
    server.clear_requests();
    // The bulk calls must fail here before they ask for their listing, as the request count at the
    // end shows.
    Action calls[] = {pause_ab,     resume_ab,     delete_forced,      move_ab,
                      ds_pause_all, ds_resume_all, ds_delete_completed};
    for (Action call : calls) {
        EXPECT_EQ(call(), -1);
        EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    }
    // The session comes first, whatever the arguments.
    EXPECT_EQ(ds_set_destination(nullptr, nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TaskActions, AnIdListBeyondTheGetLimitIsRefusedWhole) {
    // The limit is inclusive: a path of 8177 bytes is sent and one of 8178 is refused. With the 15
    // bytes of "GET ", " HTTP/1.1" and the line break, 8177 makes a request line of 8192. The
    // caller's list is not split, unlike the batches of a bulk call.
    const std::size_t fixed = action_target("pause", "").size();
    std::string ids(synods::kMaxGetPath - fixed, 'a');
    fake::Request req = answer(R"({"success":true})", [&] { EXPECT_EQ(ds_pause(ids.c_str()), 0); });
    EXPECT_EQ(req.target.size(), synods::kMaxGetPath);

    server.clear_requests();
    ids += 'a';
    EXPECT_EQ(ds_pause(ids.c_str()), -1);
    EXPECT_STREQ(ds_last_error(), "Request path for pause too long (8178 bytes, limit 8177)");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TaskActions, BulkActionsSelectByStatus) {
    // Status is matched without regard to case, so PAUSED and Error count. Pausing takes
    // downloading, waiting and even the empty status of e0. Entries are passed over when the
    // status is no text, when the id is missing, empty or a number, or when they are no objects.
    const std::string listing = R"({"success":true,"data":{"tasks":[)"
                                R"({"id":"d1","status":"downloading"},)"
                                R"({"id":"w1","status":"waiting"},)"
                                R"({"id":"e0","status":""},)"
                                R"({"id":"p1","status":"paused"},)"
                                R"({"id":"p2","status":"PAUSED"},)"
                                R"({"id":"f1","status":"finished"},)"
                                R"({"id":"x1","status":"Error"},)"
                                R"({"id":"n1","status":5},)"
                                R"({"id":"n2"},)"
                                R"({"status":"downloading"},)"
                                R"({"id":"","status":"paused"},)"
                                R"({"id":7,"status":"finished"},)"
                                R"({},3]}})";
    struct Case {
        Action call;
        // A bulk call returns the number of tasks, not of requests: three ids in a single pause
        // request give 3.
        int rc;
        std::string target;
    } cases[] = {
        {ds_pause_all, 3, action_target("pause", "d1%2Cw1%2Ce0")},
        {ds_resume_all, 2, action_target("resume", "p1%2Cp2")},
        {ds_delete_completed, 2, action_target("delete", "f1%2Cx1", "&force_complete=false")},
    };
    serve(listing);
    for (const auto& c : cases) {
        server.clear_requests();
        EXPECT_EQ(c.call(), c.rc);
        EXPECT_STREQ(ds_last_error(), "");
        std::vector<fake::Request> sent = server.requests();
        // One listing and one action must arrive. The test stops here otherwise, before an index
        // runs past the end.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].target, kListTarget);
        EXPECT_EQ(sent[0].header("Cookie"), fake::kCookie);
        EXPECT_EQ(sent[1].target, c.target);
    }
}

// The result of a bulk call counts tasks, so a NAS code cannot be returned through it: a listing
// refused with 105 gives -1, and the code appears only in the message. An empty list, a tasks
// value that is no list and a list without a match all give 0.
TEST_F(TaskActions, BulkListingOutcomes) {
    struct Case {
        fake::Step listing;
        int rc;
        const char* error;
    } cases[] = {
        {json(R"({"success":true,"data":{"tasks":[]}})"), 0, ""},
        // A refused listing is a failure, never "no tasks".
        {json(R"({"success":false,"error":{"code":105}})"), -1,
         "List tasks failed (code 105: The logged in session does not have permission)"},
        {json(R"({"success":false})"), -1, "List tasks failed (code 0: Synology error)"},
        {json(R"({"success":true,"data":{"tasks":{"id":"d1","status":"waiting"}}})"), 0, ""},
        {json(R"({"success":true,"data":{"tasks":[{"id":"p1","status":"paused"}]}})"), 0, ""},
        {json("Service Unavailable"), -1, "Failed to parse list JSON: Service Unavailable"},
        {fake::Step{fake::Action::CloseAtOnce, "", 0}, -1,
         "HTTP list request failed: Empty response from server"},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        server.push(c.listing);
        EXPECT_EQ(ds_pause_all(), c.rc) << c.error;
        EXPECT_STREQ(ds_last_error(), c.error);
        // The single request is the listing, so no action goes out when nothing was selected or
        // the listing failed.
        EXPECT_EQ(server.request_count(), 1u) << c.error;
    }
}

TEST_F(TaskActions, BulkActionFailureKeepsTheActionsMessage) {
    // Code 408 on one task fails the whole call, unlike 404 and 405. The result is only -1, so the
    // code has to be read from ds_last_nas_code.
    serve(task_list({"f1", "f2"}, "finished"),
          R"({"success":true,"data":[{"id":"f2","error":408}]})");
    EXPECT_EQ(ds_delete_completed(), -1);
    EXPECT_STREQ(ds_last_error(), "Task f2 delete failed (code 408: File does not exist)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
    EXPECT_EQ(ds_last_nas_code(), 408);
}

// Tasks that finished or went away between the listing and the action are
// refused alone with 404 or 405: the others still count, and the call goes on.
TEST_F(TaskActions, BulkActionSkipsTasksThatChanged) {
    // Four ids are sent and two are refused, so the count is 4 - 2 = 2, and no error is left
    // behind.
    serve(task_list({"d1", "d2", "d3", "d4"}, "downloading"),
          R"({"success":true,"data":[{"id":"d1","error":0},{"id":"d2","error":405},)"
          R"({"id":"d3","error":404},{"id":"d4","error":0}]})");
    EXPECT_EQ(ds_pause_all(), 2);
    EXPECT_STREQ(ds_last_error(), "");
    // A single action reports them as it always did.
    server.push(json(R"({"success":true,"data":[{"id":"d2","error":405}]})"));
    EXPECT_EQ(ds_pause("d2"), 405);
}

// Only ids that were sent count as skipped, each once: a reply naming tasks
// never sent, or one task twice, cannot take the count below what was sent.
TEST_F(TaskActions, BulkCountsAsSkippedOnlyIdsItSent) {
    struct Case {
        std::vector<std::string> listed;
        std::string data;
        int count;
    } cases[] = {
        {{"d1"}, R"([{"id":"d1","error":404},{"id":"x","error":404}])", 0},
        {{"d1"}, R"([{"id":"x","error":405},{"id":"y","error":404}])", 1},
        {{"d1", "d2"}, R"([{"id":"d1","error":404},{"id":"d1","error":405}])", 1},
        {{"d1", "d2"}, R"([{"error":404},{"id":7,"error":404},{"id":"d2","error":0}])", 2},
        {{"d1", "d1"}, R"([{"id":"d1","error":404}])", 0},
        {{"d1", "d2"}, R"([{"id":"d1","error":404},{"id":"d2","error":405}])", 0},
        {{"d1"}, R"([{"id":"x","error":408}])", -1},
    };
    // With d1 and d2 sent and d1 refused twice, the count is 2 - 1 = 1, not 0. A d1 that was
    // listed twice and refused once gives 0. Code 408 fails the call even for x, an id that was
    // never sent.
    for (const auto& c : cases) {
        serve(task_list(c.listed, "downloading"), R"({"success":true,"data":)" + c.data + "}");
        EXPECT_EQ(ds_pause_all(), c.count) << c.data;
        EXPECT_EQ(ds_last_error_kind(), c.count < 0 ? DS_ERR_NAS : DS_OK) << c.data;
    }
}

// Every id reaches the NAS exactly once, in requests whose whole head fits
// 8 KiB and that are full: the next id would not have fitted.
TEST_F(TaskActions, BulkActionOverManyTasksSplitsWithoutLosingIds) {
    std::vector<std::string> ids;
    // The ids have 6 to 9 characters and, joined by the three bytes of %2C, come to 34,887 bytes,
    // far more than one request can hold.
    for (int i = 0; i < 3000; ++i) ids.push_back("dbid_" + std::to_string(i));
    serve(task_list(ids, "downloading"));

    EXPECT_EQ(ds_pause_all(), 3000);
    EXPECT_STREQ(ds_last_error(), "");
    std::vector<fake::Request> sent = actions();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(server.requests().front().target, kListTarget);
    std::map<std::string, int> seen;
    for (std::size_t r = 0; r < sent.size(); ++r) {
        const std::size_t head = sent[r].raw.size();
        EXPECT_LE(head, synods::kMaxRequestHead);
        std::vector<std::string> batch = split_ids(sent[r].query("id"));
        EXPECT_EQ(sent[r].target, action_target("pause", sent[r].query("id")));
        for (const auto& id : batch) ++seen[id];
        // The last batch may be partly empty, so only those before it are checked for being full.
        if (r + 1 < sent.size()) {
            std::string next = split_ids(sent[r + 1].query("id")).front();
            // The 3 stands for the %2C that would have joined the next batch's first id to this
            // one.
            EXPECT_GT(head + 3 + next.size(), synods::kMaxRequestHead);
        }
    }
    // Equal sizes rule out ids that were never listed, and the loop rules out lost or repeated
    // ones. The size comes first because seen[id] inserts an id that is missing.
    EXPECT_EQ(seen.size(), ids.size());
    for (const auto& id : ids) EXPECT_EQ(seen[id], 1) << id;
}

TEST_F(TaskActions, TwoThousandShortIdsTakeTwoActionRequests) {
    std::vector<std::string> ids;
    // Four digits and three bytes of separator make 2000 * 7 - 3 = 13,997 bytes, too much for one
    // head of 8 KiB but not for two. The listing is the third request.
    for (int i = 0; i < 2000; ++i) ids.push_back(std::to_string(1000 + i));
    serve(task_list(ids, "paused"));
    EXPECT_EQ(ds_resume_all(), 2000);
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(TaskActions, BulkStopsAtTheFirstFailingRequest) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3000; ++i) ids.push_back("dbid_" + std::to_string(i));
    // The three queued replies answer the listing, the first batch and the second batch. The
    // handler would accept any further batch, so a call that went on after the failure would show
    // up as a fourth request.
    server.push(json(task_list(ids, "waiting")));
    server.push(json(R"({"success":true})"));
    server.push(json(R"({"success":false,"error":{"code":106}})"));
    server.set_handler([](const fake::Request&) { return json(R"({"success":true})"); });

    // The first batch was accepted, yet the result is -1 and not a partial count.
    EXPECT_EQ(ds_pause_all(), -1);
    EXPECT_STREQ(ds_last_error(), "pause failed (code 106: Session timeout)");
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(TaskActions, BulkIdThatCannotFitAloneFailsBeforeAnyAction) {
    // An id as long as the whole path limit leaves no room for the fixed text. The short d1 would
    // fit, but must not be sent before the failure is found.
    std::string huge(synods::kMaxGetPath, 'h');
    serve(task_list({"d1", huge}, "downloading"));
    EXPECT_EQ(ds_pause_all(), -1);
    const std::string target = action_target("pause", huge);
    // The limit is what the rest of the head leaves of 8 KiB.
    const std::size_t head_without_id =
        ("GET " + action_target("pause", "") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
         std::to_string(server.port()) + "\r\n" + fake::kUserAgent +
         "Connection: close\r\n"
         "Cookie: " +
         fake::kCookie + "\r\n\r\n")
            .size();
    // Given as a path length: the path without an id plus the bytes still free in the head.
    const std::size_t limit = action_target("pause", "").size() + 8192 - head_without_id;
    EXPECT_EQ(std::string(ds_last_error()), "Task id too long for a pause request (path of " +
                                                std::to_string(target.size()) + " bytes, limit " +
                                                std::to_string(limit) + ")");
    EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
