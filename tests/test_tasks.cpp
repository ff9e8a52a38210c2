/*
 * Runs the task listing and lookup calls against a scripted server and checks the text returned,
 * the error left in ds_last_error and, in some tests, the request sent. A test queues replies with
 * server.push or sets a handler that answers each request, calls the library, then reads the error
 * before making another call. A failed listing returns "[]" and a failed lookup "{}", and since a
 * listing without tasks is "[]" as well, the error text is what tells success from failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/nas.h"
#include "synology/core/core.h"
#include "synology/core/utf8.h"

using fake::json;

namespace {

constexpr const char* kTaskPath =
    "/webapi/DownloadStation/task.cgi?api=SYNO.DownloadStation.Task&version=1";
// Compared as one string, so the order of the query parameters counts as well as their values.
const std::string kListTarget =
    std::string(kTaskPath) + "&method=list&additional=detail,transfer&_sid=SID1";

// Takes the id already percent-encoded, so a test spells out the expected encoding instead of
// borrowing the library's. With an empty id, the length of the result is what the fixed part of
// the path takes up.
std::string lookup_target(const std::string& encoded_id) {
    return std::string(kTaskPath) + "&method=getinfo&id=" + encoded_id +
           "&additional=detail,transfer&_sid=SID1";
}

// The elements are pasted in unchecked, so a test can put numbers, nulls or ill-formed text among
// the tasks.
std::string tasks_reply(const std::string& tasks) {
    return R"({"success":true,"data":{"tasks":[)" + tasks + "]}}";
}

// The ids of the records in a listing, joined by commas.
std::string ids_of(const char* listing) {
    // A strict read: a listing that is not standard JSON gives no document, so the array check
    // below fails and the result is empty.
    synods::DocPtr doc(yyjson_read(listing, std::strlen(listing), 0));
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    EXPECT_TRUE(yyjson_is_arr(root)) << listing;
    std::string ids;
    std::size_t i, n;
    yyjson_val* rec;
    yyjson_arr_foreach(root, i, n, rec) {
        // The comma depends on the position, not on the id, so a record with an empty id still
        // leaves a visible gap. An empty listing gives an empty string.
        ids += (i ? "," : "") + std::string(synods::string_member(rec, "id"));
    }
    return ids;
}

// What a call returns, and its error text, for each scripted reply.
struct ReplyCase {
    fake::Step reply;
    const char* result;
    // Compared in full; empty where the call has to succeed.
    const char* error;
};

class Tasks : public fake::NasTest {
  protected:
    // Taking the array by reference lets N be deduced. Each reply is queued just before the call
    // that uses it, and the error is read straight after, so a row's result and error belong to
    // that row's reply.
    template <std::size_t N, class Call>
    void expect_replies(const ReplyCase (&cases)[N], Call call) {
        for (const auto& c : cases) {
            server.push(c.reply);
            EXPECT_STREQ(call(), c.result) << c.error;
            EXPECT_STREQ(ds_last_error(), c.error);
        }
    }
};

TEST_F(Tasks, ListingAsksForDetailAndTransfer) {
    fake::Request req = answer(tasks_reply(R"({"id":"a","status":"paused","size":"10"})"),
                               [] { EXPECT_EQ(ids_of(ds_list_tasks()), "a"); });
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, kListTarget);
    EXPECT_EQ(req.header("Cookie"), fake::kCookie);
    EXPECT_EQ(req.body, "");
}

// Words are split at commas, semicolons, bars and white space, and compared with the whole status,
// ignoring case: "download" does not match downloading. A null or empty filter, or "all" by
// itself, lists everything. Next to another word "all" selects nothing extra, so "all,paused"
// gives just the paused tasks. A filter of separators alone has no words and lists nothing, not
// even tasks without a status.
TEST_F(Tasks, FilterSelectsByStatusWords) {
    const std::string listing =
        tasks_reply(R"({"id":"d1","status":"downloading"},{"id":"w1","status":"waiting"},)"
                    R"({"id":"p1","status":"paused"},{"id":"p2","status":"PAUSED"},)"
                    R"({"id":"f1","status":"finished"},{"id":"n1","status":5},{"id":"n2"},)"
                    R"({"id":"e0","status":""},7,null,"d9",[{"id":"x"}],)"
                    R"({"id":"z0","status":"paused\u0000"})");
    // Elements that are not objects are no tasks, and a status is told whole.
    const std::string everything = "d1,w1,p1,p2,f1,n1,n2,e0,z0";
    // The last rows mark where the filter stops being read, after 255 characters. 249 commas and
    // "paused" make exactly 255 and match; with 250 commas the final d is lost and "pause" matches
    // nothing. "waiting" with 248 spaces also fills 255, so the "paused" behind it is ignored.
    struct Case {
        std::string filter;
        // A std::string cannot stand for a null pointer, so this flag picks the call with nullptr.
        bool null_filter;
        std::string ids;
    } cases[] = {
        {"", true, everything},
        {"", false, everything},
        {"all", false, everything},
        {"ALL", false, everything},
        {"paused, finished", false, "p1,p2,f1"},
        {"Paused", false, "p1,p2"},
        {"all,paused", false, "p1,p2"},
        {",", false, ""},
        {" ;|,,", false, ""},
        {"\t", false, ""},
        {"download", false, ""},
        {"\tdownloading\r\n|waiting\v;;FINISHED", false, "d1,w1,f1"},
        {std::string(249, ',') + "paused", false, "p1,p2"},
        {std::string(250, ',') + "paused", false, ""},
        {"waiting" + std::string(248, ' ') + "paused", false, "w1"},
    };
    // One handler serves the whole table and the calls after it, so no reply has to be queued per
    // case.
    server.set_handler([&](const fake::Request&) { return json(listing); });
    for (const auto& c : cases) {
        const char* result = c.null_filter ? ds_list_tasks_filtered(nullptr)
                                           : ds_list_tasks_filtered(c.filter.c_str());
        EXPECT_EQ(ids_of(result), c.ids) << '"' << c.filter << '"';
        EXPECT_STREQ(ds_last_error(), "") << '"' << c.filter << '"';
    }
    EXPECT_EQ(ids_of(ds_list_tasks()), everything);
    // ids_of gives the same empty string for any empty listing, so the exact text is checked once
    // here.
    EXPECT_STREQ(ds_list_tasks_filtered(","), "[]");
}

TEST_F(Tasks, ListingReplies) {
    // A successful reply without a usable task list is an empty listing, not an error. success has
    // to be the JSON value true: the string "true" counts as a refusal. A refusal without an error
    // code is reported as code 0, and text that does not parse is quoted in the message, or called
    // "empty" when there is none.
    const ReplyCase cases[] = {
        {json(R"({"success":true})"), "[]", ""},
        {json(R"({"success":true,"data":{"tasks":[]}})"), "[]", ""},
        {json(R"({"success":true,"data":[{"tasks":[{"id":"a"}]}]})"), "[]", ""},
        {json(R"({"success":true,"data":{"tasks":{"id":"a"}}})"), "[]", ""},
        {json(R"([{"success":true}])"), "[]", "List tasks failed (code 0: Synology error)"},
        {json(R"({})"), "[]", "List tasks failed (code 0: Synology error)"},
        {json(R"({"success":"true","data":{"tasks":[{"id":"a"}]}})"), "[]",
         "List tasks failed (code 0: Synology error)"},
        {json(R"({"success":false,"error":{"code":105}})"), "[]",
         "List tasks failed (code 105: The logged in session does not have permission)"},
        {json("<html>busy</html>"), "[]", "Failed to parse list JSON: <html>busy</html>"},
        {json(""), "[]", "Failed to parse list JSON: empty"},
        {fake::Step{fake::Action::CloseAtOnce, "", 0}, "[]",
         "HTTP list request failed: Empty response from server"},
    };
    expect_replies(cases, [] { return ds_list_tasks(); });
}

TEST_F(Tasks, AFailureLeavesThePreviousResultInPlace) {
    server.push(json(tasks_reply(R"({"id":"a"})")));
    const char* kept = ds_get_task("a");
    // A copy of the text, to compare with what the kept pointer shows after the next call fails.
    const std::string before = kept;
    server.push(json(R"({"success":false,"error":{"code":404}})"));
    const char* failed = ds_list_tasks();
    EXPECT_STREQ(failed, "[]");
    // The failure text has to be at another address than the earlier result, or writing it would
    // overwrite what the caller still holds.
    EXPECT_NE(failed, kept);
    EXPECT_STREQ(ds_last_error(), "List tasks failed (code 404: Invalid task id)");
    EXPECT_EQ(kept, before);

    // Records already written when the reply fails after them are dropped
    // whole, and the previous listing stays as it was.
    server.push(json(tasks_reply(R"({"id":"a"},{"id":"b"})")));
    const char* listed = ds_list_tasks();
    const std::string listing = listed;
    // The list and the objects around it are never closed, so both tasks are complete but the
    // reply is not.
    const std::string cut = R"({"success":true,"data":{"tasks":[{"id":"c"},{"id":"d"})";
    // The reply is complete and says success, and just the stray x after it makes it fail. Both
    // records can have been written by then.
    const std::string trailing = R"({"data":{"tasks":[{"id":"c"},{"id":"d"}]},"success":true} x)";
    struct Case {
        std::string reply, list_error, get_error;
    } cases[] = {
        {R"({"data":{"tasks":[{"id":"c"},{"id":"d"}]},"success":false,"error":{"code":105}})",
         "List tasks failed (code 105: The logged in session does not have permission)",
         "Task c not found (code 105: The logged in session does not have permission)"},
        {trailing, "Failed to parse list JSON: " + trailing,
         "Failed to parse get task JSON: " + trailing},
        {cut, "Failed to parse list JSON: " + cut, "Failed to parse get task JSON: " + cut},
    };
    // The same reply goes to the listing and to the lookup, so it is queued twice. Task c is in
    // each reply, yet the lookup must not return it once the reply as a whole has failed.
    for (const auto& c : cases) {
        server.push(json(c.reply));
        EXPECT_STREQ(ds_list_tasks(), "[]");
        EXPECT_EQ(ds_last_error(), c.list_error);
        // Compares contents, as listing is a std::string: the old pointer must still show the old
        // records.
        EXPECT_EQ(listed, listing);
        server.push(json(c.reply));
        EXPECT_STREQ(ds_get_task("c"), "{}");
        EXPECT_EQ(ds_last_error(), c.get_error);
    }
}

// A listing is read as its reply arrives: a byte at a time, chunked or
// framed by the close, it lists what the whole reply lists; cut short after
// some of its records, it fails and leaves the last listing as it was.
TEST_F(Tasks, AListingIsReadAsItsReplyArrives) {
    const std::string body = tasks_reply(
        R"({"id":"a","title":"x\"y","additional":{"transfer":{"size_downloaded":5}}},7,)"
        R"({"id":"b","status":"finished"})");
    server.push(json(body));
    const std::string whole = ds_list_tasks();
    ASSERT_EQ(ids_of(whole.c_str()), "a,b");
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunks of 7 bytes end inside keys, strings and escapes. substr shortens the last piece to
    // what is left, and its size line, in hexadecimal as HTTP requires, is taken from the piece
    // and not from the step.
    for (std::size_t at = 0; at < body.size(); at += 7) {
        const std::string piece = body.substr(at, 7);
        chunked += synods::strformat("%zx\r\n", piece.size()) + piece + "\r\n";
    }
    // The chunk of size 0 ends the body.
    chunked += "0\r\n\r\n";
    for (const fake::Step& step :
         {fake::Step{fake::Action::Drip, fake::http_ok(body), 0},
          fake::Step{fake::Action::Reply, chunked},
          fake::Step{fake::Action::Reply, "HTTP/1.1 200 OK\r\n\r\n" + body}}) {
        server.push(step);
        EXPECT_EQ(ds_list_tasks(), whole) << step.bytes;
        EXPECT_STREQ(ds_last_error(), "");
    }
    server.push(fake::Step{fake::Action::Drip, fake::http_ok(body), 0});
    // rfind with position 0 tries just the start, so a result of 0 means the record begins with
    // this text.
    EXPECT_EQ(std::string(ds_get_task("b")).rfind(R"({"id":"b",)", 0), 0u);

    server.push(json(body));
    const char* listed = ds_list_tasks();
    // The announced length is 10 bytes more than is sent. The JSON is complete and would parse, so
    // the failure has to come from the missing bytes, and the message gives both counts.
    server.push(fake::Step{
        fake::Action::Reply,
        synods::strformat("HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n", body.size() + 10) +
            body});
    EXPECT_STREQ(ds_list_tasks(), "[]");
    EXPECT_EQ(ds_last_error(),
              synods::strformat("HTTP list request failed: Reply cut short (%zu of %zu bytes)",
                                body.size(), body.size() + 10));
    EXPECT_EQ(listed, whole);
}

// Where the envelope stands makes no difference: before data, after it.
TEST_F(Tasks, SuccessBeforeOrAfterTheData) {
    for (const char* reply :
         {R"({"success":true,"data":{"tasks":[{"id":"a"},{"id":"b"}]}})",
          R"({"data":{"tasks":[{"id":"a"},{"id":"b"}]},"success":true})",
          R"({"data":{"total":2,"tasks":[{"id":"a"},{"id":"b"}],"offset":0},"success":true})"}) {
        server.push(json(reply));
        EXPECT_EQ(ids_of(ds_list_tasks()), "a,b") << reply;
        EXPECT_STREQ(ds_last_error(), "") << reply;
        server.push(json(reply));
        // b is the second task, so the lookup has to pass over a before it finds its record.
        EXPECT_EQ(std::string(ds_get_task("b")).rfind(R"({"id":"b",)", 0), 0u) << reply;
    }
}

// In the request the space, slash and ampersand become %20, %2F and %26; a bare ampersand would
// end the id parameter early. The error message shows the id as the caller gave it.
TEST_F(Tasks, LookupSendsTheIdEncodedAndNamesItAsGiven) {
    fake::Request req = answer(R"({"success":false,"error":{"code":404}})",
                               [] { EXPECT_STREQ(ds_get_task("dbid 1/x&y"), "{}"); });
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, lookup_target("dbid%201%2Fx%26y"));
    EXPECT_EQ(req.header("Cookie"), fake::kCookie);
    EXPECT_STREQ(ds_last_error(), "Task dbid 1/x&y not found (code 404: Invalid task id)");

    answer(R"({"success":true,"data":{"tasks":[]}})", [] { ds_get_task("a b"); });
    EXPECT_STREQ(ds_last_error(), "Task a b not found in tasks array");
}

TEST_F(Tasks, LookupReplies) {
    // Two kinds of miss have different messages. With no object in the list, or no list, the task
    // is "not found in tasks array"; with objects whose ids all differ, the message carries code
    // 0. Ids are compared over their full length, so neither "dbid_" nor an id that goes on after
    // a NUL matches "dbid_1". In the first row the status keeps its capital, while the size given
    // as text becomes the number 8.
    const ReplyCase cases[] = {
        {json(tasks_reply(R"({"id":"other"},7,{"id":"dbid_1","status":"Paused","size":"8"})")),
         R"({"id":"dbid_1","title":"","status":"Paused","type":"","size_total":8,)"
         R"("size_downloaded":0,"size_uploaded":0,"speed_download":0,"speed_upload":0,)"
         R"("destination":"","username":"","create_time":0,"started_time":0,)"
         R"("completed_time":0,"progress":0.0,"eta_seconds":-1,"seed_ratio":0.0,)"
         R"("error_detail":"","uri":"","connected_peers":0,"connected_seeders":0,)"
         R"("connected_leechers":0,"total_peers":0})",
         ""},
        {json(R"({"success":false,"error":{"code":404}})"), "{}",
         "Task dbid_1 not found (code 404: Invalid task id)"},
        {json(R"([])"), "{}", "Task dbid_1 not found (code 0: Synology error)"},
        {json(R"({"success":true})"), "{}", "Task dbid_1 not found in tasks array"},
        {json(R"({"success":true,"data":{"tasks":[]}})"), "{}",
         "Task dbid_1 not found in tasks array"},
        {json(R"({"success":true,"data":{"tasks":{"id":"dbid_1"}}})"), "{}",
         "Task dbid_1 not found in tasks array"},
        {json(tasks_reply(R"(42,"dbid_1",[{"id":"dbid_1"}],null)")), "{}",
         "Task dbid_1 not found in tasks array"},
        {json(tasks_reply(R"({"id":"dbid_999"},{"id":"dbid_1\u0000x"},{"id":"dbid_"})")), "{}",
         "Task dbid_1 not found (code 0: Synology error)"},
        {json("oops"), "{}", "Failed to parse get task JSON: oops"},
        {json(""), "{}", "Failed to parse get task JSON: empty"},
        {fake::Step{fake::Action::CloseAtOnce, "", 0}, "{}",
         "HTTP get task request failed: Empty response from server"},
    };
    expect_replies(cases, [] { return ds_get_task("dbid_1"); });
}

// Torrent names in legacy encodings are common: one odd text or number
// never fails the whole reply, and every text comes back well-formed.
TEST_F(Tasks, OneBadValueNeverHidesTheOtherTasks) {
    const std::string fffd = synods::kReplacement;
    // The bytes \xed\xa0\x80 would encode a surrogate, which UTF-8 forbids, so \xa0 cannot follow
    // \xed and each of the three bytes gets its own replacement.
    struct Case {
        std::string odd;    // the middle task's members
        std::string title;  // its title as written
        // The size_total expected from the lookup. Reals too large for a double, such as 1e400,
        // leave 0, while an integer that is too long is clamped to 2^63 - 1.
        std::string size = "0";
    } cases[] = {
        {"\"title\":\"caf\xe9 \xff\xfe\"", "caf" + fffd + " " + fffd + fffd},
        {R"("title":"x\ud800y")", "x" + fffd + "y"},
        {R"("title":"\udc00")", fffd},
        {"\"title\":\"\xed\xa0\x80\"", fffd + fffd + fffd},
        {R"("title":"t","size":1e400)", "t"},
        {R"("title":"t","size":-1e999,"additional":{"transfer":{"size_downloaded":2e308}})", "t"},
        {R"("title":"t","size":123456789012345678901234567890)", "t", "9223372036854775807"},
    };
    for (const auto& c : cases) {
        // The odd task stands between two plain ones, so losing what comes before it or after it
        // would show in the ids.
        const std::string tasks =
            R"({"id":"a","title":"first"},{"id":"b",)" + c.odd + R"(},{"id":"c","title":"last"})";
        server.push(json(tasks_reply(tasks)));
        const std::string listing = ds_list_tasks();
        EXPECT_STREQ(ds_last_error(), "") << c.odd;
        EXPECT_EQ(ids_of(listing.c_str()), "a,b,c") << c.odd;
        // The closing quote in the searched text makes sure that the title ends there and is not
        // just a prefix.
        EXPECT_NE(listing.find("\"title\":\"" + c.title + "\""), std::string::npos) << listing;
        EXPECT_EQ(synods::utf8_valid_prefix(listing.data(), listing.size()), listing.size());

        server.push(json(tasks_reply(R"({"id":"b",)" + c.odd + "}")));
        const std::string record = ds_get_task("b");
        EXPECT_STREQ(ds_last_error(), "") << c.odd;
        EXPECT_NE(record.find("\"title\":\"" + c.title + "\""), std::string::npos) << record;
        // The comma plays the same part for the number: a size of 0 cannot match the start of a
        // longer one.
        EXPECT_NE(record.find("\"size_total\":" + c.size + ","), std::string::npos) << record;
    }
}

// A reply for another task never answers for the one asked for, whether
// it was left on a kept connection or the NAS sent it: the record is the
// first object whose id is the one asked for, byte for byte.
TEST_F(Tasks, ALookupTakesOnlyTheTaskAskedFor) {
    // In the third row the wanted id comes twice and just the first has a title, so finding title
    // "t" proves that the first was taken. Ids differ by case, and a number or a missing id
    // matches nothing.
    struct Case {
        std::string tasks;
        bool found;
    } cases[] = {
        {R"({"id":"dbid_1","title":"t"})", true},
        {R"({"id":"dbid_1","title":"t"},{"id":"dbid_2"})", true},
        {R"({"id":"dbid_2"},{"id":"dbid_1","title":"t"},{"id":"dbid_1"})", true},
        {R"({"id":"dbid_999","title":"t"})", false},
        {R"({"id":"dbid_1\u0000x","title":"t"})", false},
        {R"({"id":"DBID_1"})", false},
        {R"({"title":"t"})", false},
        {R"({"id":7})", false},
    };
    for (int keep_alive : {1, 0}) {
        ASSERT_EQ(ds_set_keepalive(keep_alive), 0);
        // Both lookups take an id and return text, so one loop over function pointers holds them
        // to the same rules.
        for (const char* (*lookup)(const char*) : {ds_get_task, ds_task_details}) {
            for (const auto& c : cases) {
                server.push(json(tasks_reply(c.tasks)));
                const std::string result = lookup("dbid_1");
                if (c.found) {
                    EXPECT_EQ(result.rfind(R"({"id":"dbid_1","title":"t",)", 0), 0u) << result;
                    EXPECT_STREQ(ds_last_error(), "") << c.tasks;
                } else {
                    EXPECT_EQ(result, "{}") << c.tasks;
                    EXPECT_STREQ(ds_last_error(), "Task dbid_1 not found (code 0: Synology error)")
                        << c.tasks;
                    // The reply itself was well-formed and successful, yet a reply without the
                    // requested task has to be classed as a protocol error.
                    EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL) << c.tasks;
                }
            }
        }
    }
}

TEST_F(Tasks, RefusedCallsSendNothing) {
    EXPECT_STREQ(ds_get_task(nullptr), "{}");
    EXPECT_STREQ(ds_last_error(), "Task ID cannot be empty");
    EXPECT_STREQ(ds_get_task(""), "{}");
    EXPECT_STREQ(ds_last_error(), "Task ID cannot be empty");

    // The letter a is not changed by encoding, so this id makes the path exactly as long as the
    // limit, 8177 bytes. One more letter gives the 8178 named in the error below.
    const std::string fits(synods::kMaxGetPath - lookup_target("").size(), 'a');
    fake::Request req =
        answer(tasks_reply(R"({"id":")" + fits + R"("})"), [&] { ds_get_task(fits.c_str()); });
    EXPECT_EQ(req.target, lookup_target(fits));
    EXPECT_STREQ(ds_last_error(), "");

    server.clear_requests();
    const std::string too_long = fits + "a";
    EXPECT_STREQ(ds_get_task(too_long.c_str()), "{}");
    EXPECT_STREQ(ds_last_error(), "Request path for get task too long (8178 bytes, limit 8177)");

    ds_disconnect();
    // Cleared after the disconnect so that anything sent by it is left out. The count at the end
    // thus covers the three calls made while not connected.
    server.clear_requests();
    EXPECT_STREQ(ds_list_tasks(), "[]");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_STREQ(ds_list_tasks_filtered("paused"), "[]");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_STREQ(ds_get_task("a"), "{}");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Tasks, ALargeListingComesBackWhole) {
    std::string tasks, ids;
    // Each of the 4000 tasks has the status asked for, so the filter must keep them all. A record
    // writes its 23 members even where the task has few, which makes the result much longer than
    // the reply.
    for (int i = 0; i < 4000; ++i) {
        const std::string id = "dbid_" + std::to_string(i);
        tasks += (i ? "," : "") + std::string(R"({"id":")") + id +
                 R"(","status":"downloading","title":"Some rather long title of a download )" +
                 std::to_string(i) + R"(","additional":{"detail":{"uri":"http://example.com/f"}}})";
        ids += (i ? "," : "") + id;
    }
    server.push(json(tasks_reply(tasks)));
    const char* result = ds_list_tasks_filtered("downloading");
    EXPECT_STREQ(ds_last_error(), "");
    EXPECT_GT(std::strlen(result), 524287u);
    // Comparing the joined ids shows a lost, repeated or reordered record, which the length check
    // alone would not.
    EXPECT_EQ(ids_of(result), ids);
}

TEST_F(Tasks, ConcurrentFilteredListingsKeepTheirOwnResults) {
    const char* statuses[] = {"downloading", "waiting", "paused",        "finished",
                              "error",       "seeding", "hash_checking", "extracting"};
    std::string tasks;
    std::string expected[8];
    for (int k = 0; k < 8; ++k) {
        // Status number k gets k + 1 tasks, from one downloading to eight extracting, so the
        // results differ in length as well as in names.
        for (int j = 0; j <= k; ++j) {
            const std::string id = std::string(statuses[k]) + "_" + std::to_string(j);
            tasks += (tasks.empty() ? "" : ",") + std::string(R"({"id":")") + id +
                     R"(","status":")" + statuses[k] + "\"}";
            expected[k] += (j ? "," : "") + id;
        }
    }
    const std::string listing = tasks_reply(tasks);
    server.set_handler([&](const fake::Request&) { return json(listing); });

    constexpr int kRounds = 10;
    std::vector<std::string> results[8], errors[8];
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        // k is captured by value because the loop goes on changing it. The other locals are shared
        // by reference, which holds because the threads are joined before the test ends; each
        // thread writes just its own results[k] and errors[k], so no lock is needed.
        threads.emplace_back([&, k] {
            // Mixed separators and case, so each thread splits a different text.
            std::string word = statuses[k];
            if (k % 2) std::transform(word.begin(), word.end(), word.begin(), ::toupper);
            // For k = 1 this gives "none;|", a tab and "WAITING, all". Neither "none" nor "all" is
            // a status in the listing, so just the word in the middle selects tasks.
            const std::string filter = "none;|" + std::string(k % 3 ? "\t" : "") + word + ", all";
            for (int r = 0; r < kRounds; ++r) {
                // ids_of copies the ids into its own string, so a later call on any thread cannot
                // change what was recorded.
                results[k].push_back(ids_of(ds_list_tasks_filtered(filter.c_str())));
                errors[k].push_back(ds_last_error());
            }
        });
    }
    // The results are read after this point, when no thread can still be writing them.
    for (auto& t : threads) t.join();
    for (int k = 0; k < 8; ++k) {
        // Stops the test before the loop below would index past a list that came out short.
        ASSERT_EQ(results[k].size(), static_cast<std::size_t>(kRounds));
        for (int r = 0; r < kRounds; ++r) {
            EXPECT_EQ(results[k][r], expected[k]) << statuses[k];
            EXPECT_EQ(errors[k][r], "") << statuses[k];
        }
    }
}

}  // namespace
