#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/nas.h"
#include "support/record_document.h"
#include "synology/core/core.h"
#include "synology/core/utf8.h"
#include "synology/tasks/task_writer.h"

using fake::json;

namespace {

const std::string kDetailsTarget =
    "/webapi/DownloadStation/task.cgi?api=SYNO.DownloadStation.Task&version=1&method=getinfo"
    "&id=dbid_1&additional=detail,transfer,file,tracker,peer&_sid=SID1";

// The 23 members of a record of defaults but for its id.
const std::string kRecord =
    R"({"id":"dbid_1","title":"","status":"","type":"","size_total":0,"size_downloaded":0,)"
    R"("size_uploaded":0,"speed_download":0,"speed_upload":0,"destination":"","username":"",)"
    R"("create_time":0,"started_time":0,"completed_time":0,"progress":0.0,"eta_seconds":-1,)"
    R"("seed_ratio":0.0,"error_detail":"","uri":"","connected_peers":0,"connected_seeders":0,)"
    R"("connected_leechers":0,"total_peers":0)";

// The argument goes in as raw JSON and need not be an object: one case passes null. The task has
// no member of its own but the id, so the record part of the result is kRecord.
std::string task_reply(const std::string& additional) {
    return R"({"success":true,"data":{"tasks":[{"id":"dbid_1","additional":)" + additional + "}]}}";
}

// Each argument is the inside of a JSON array, so an empty string gives []. kRecord is left
// without its closing brace; the lists continue the same object and the brace comes last.
std::string details(const std::string& files, const std::string& trackers,
                    const std::string& peers) {
    return kRecord + R"(,"files":[)" + files + R"(],"trackers":[)" + trackers + R"(],"peers":[)" +
           peers + "]}";
}

class TaskDetails : public fake::NasTest {};

TEST_F(TaskDetails, AsksForEveryAdditionAndSendsTheIdEncoded) {
    fake::Request req =
        answer(task_reply("{}"), [] { EXPECT_EQ(ds_task_details("dbid_1"), details("", "", "")); });
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, kDetailsTarget);
    EXPECT_EQ(req.header("Cookie"), fake::kCookie);
    EXPECT_EQ(req.body, "");
    // The id travels percent-encoded, while the error message quotes it as the caller gave it.
    req = answer(R"({"success":false,"error":{"code":404}})",
                 [] { EXPECT_STREQ(ds_task_details("a b/c"), "{}"); });
    EXPECT_EQ(req.query("id"), "a%20b%2Fc");
    EXPECT_STREQ(ds_last_error(), "Task a b/c not found (code 404: Invalid task id)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
}

// A list that is missing or is not an array comes out empty and the call still succeeds. Inside a
// list, an element that is not an object is dropped, and a member that is missing or of the wrong
// type takes its default.
TEST_F(TaskDetails, ReplyShapes) {
    const std::string file =
        R"({"filename":"a.mkv","size":1000,"size_downloaded":250,"priority":"high"})";
    // Files get two derived members: index is the place in the list and progress is
    // size_downloaded / size, here 250 / 1000 = 0.25. The reply's filename becomes name.
    const std::string file_out =
        R"({"index":0,"name":"a.mkv","size":1000,"size_downloaded":250,"progress":0.25,)"
        R"("priority":"high"})";
    const std::string tracker =
        R"({"url":"udp://t:80","status":"Success","seeds":5,"peers":7,"update_timer":1800})";
    const std::string tracker_out = tracker;
    const std::string peer = R"({"address":"10.0.0.2:6881","agent":"qBittorrent","progress":0.5,)"
                             R"("speed_download":10,"speed_upload":20})";
    const std::string peer_out = peer;
    // The index counts places in the reply's array, not entries written: with a 7 in front, the
    // file at place 1 keeps index 1 though it is the first to come out.
    struct Case {
        const char* shape;
        // Counters are taken from integers and decimal strings, so "400" reads as 400, but "x" and
        // the real 400.0 read as 0. A peer's progress is the other way round: the integer 1 gives
        // 1.0, while the string "0.5" gives 0.0, as does 1e400, which no double can hold.
        std::string additional;
        // File progress stays between 0 and 1: 300 of 100 bytes gives 1.0, -5 of 10 gives 0.0, and
        // a size of 0 gives 0.0 even with 5 bytes downloaded.
        std::string result;
    } cases[] = {
        {"all three",
         R"({"file":[)" + file + R"(],"tracker":[)" + tracker + R"(],"peer":[)" + peer + "]}",
         details(file_out, tracker_out, peer_out)},
        {"no files", R"({"tracker":[)" + tracker + R"(],"peer":[)" + peer + "]}",
         details("", tracker_out, peer_out)},
        {"no trackers", R"({"file":[)" + file + R"(],"peer":[)" + peer + "]}",
         details(file_out, "", peer_out)},
        {"no peers", R"({"file":[)" + file + R"(],"tracker":[)" + tracker + "]}",
         details(file_out, tracker_out, "")},
        {"no additional", "null", details("", "", "")},
        {"not arrays", R"({"file":{"filename":"a"},"tracker":"udp://t","peer":5})",
         details("", "", "")},
        {"elements not objects",
         R"({"file":[7,)" + file + R"(,"x",null,[]],"tracker":[[],)" + tracker +
             R"(],"peer":[true]})",
         details(R"({"index":1,"name":"a.mkv","size":1000,"size_downloaded":250,)"
                 R"("progress":0.25,"priority":"high"})",
                 tracker_out, "")},
        {"numbers as strings",
         R"({"file":[{"filename":"f","size":"400","size_downloaded":"100"}],)"
         R"("tracker":[{"seeds":"3","peers":"-1","update_timer":"60"}],)"
         R"("peer":[{"progress":"0.5","speed_download":"12","speed_upload":"x"}]})",
         details(R"({"index":0,"name":"f","size":400,"size_downloaded":100,"progress":0.25,)"
                 R"("priority":""})",
                 R"({"url":"","status":"","seeds":3,"peers":-1,"update_timer":60})",
                 R"({"address":"","agent":"","progress":0.0,"speed_download":12,)"
                 R"("speed_upload":0})")},
        {"numbers as reals",
         R"({"file":[{"size":400.0,"size_downloaded":100}],"tracker":[{"seeds":1.5}],)"
         R"("peer":[{"progress":1,"speed_download":2.0},{"progress":0.125},)"
         R"({"progress":1e400}]})",
         details(R"({"index":0,"name":"","size":0,"size_downloaded":100,"progress":0.0,)"
                 R"("priority":""})",
                 R"({"url":"","status":"","seeds":0,"peers":0,"update_timer":0})",
                 R"({"address":"","agent":"","progress":1.0,"speed_download":0,)"
                 R"("speed_upload":0},)"
                 R"({"address":"","agent":"","progress":0.125,"speed_download":0,)"
                 R"("speed_upload":0},)"
                 R"({"address":"","agent":"","progress":0.0,"speed_download":0,)"
                 R"("speed_upload":0})")},
        {"file progress capped, zero size",
         R"({"file":[{"size":100,"size_downloaded":300},{"size":0,"size_downloaded":5},)"
         R"({"size":10,"size_downloaded":-5}]})",
         details(R"({"index":0,"name":"","size":100,"size_downloaded":300,"progress":1.0,)"
                 R"("priority":""},)"
                 R"({"index":1,"name":"","size":0,"size_downloaded":5,"progress":0.0,)"
                 R"("priority":""},)"
                 R"({"index":2,"name":"","size":10,"size_downloaded":-5,"progress":0.0,)"
                 R"("priority":""})",
                 "", "")},
        {"first of a repeated key, invalid UTF-8 replaced",
         "{\"file\":[{\"filename\":\"caf\xe9\",\"filename\":\"b\"}],\"file\":7,"
         "\"peer\":[{\"agent\":\"\\ud800x\"}]}",
         details(R"({"index":0,"name":"caf)" + std::string(synods::kReplacement) +
                     R"(","size":0,"size_downloaded":0,"progress":0.0,"priority":""})",
                 "",
                 R"({"address":"","agent":")" + std::string(synods::kReplacement) +
                     R"(x","progress":0.0,"speed_download":0,"speed_upload":0})")},
    };
    // None of these shapes sets an error, so a caller cannot tell a missing list from an empty
    // one.
    for (const auto& c : cases) {
        server.push(json(task_reply(c.additional)));
        EXPECT_EQ(ds_task_details("dbid_1"), c.result) << c.shape;
        EXPECT_STREQ(ds_last_error(), "") << c.shape;
    }
}

// The record part is the lookup's own, member for member.
TEST_F(TaskDetails, BeginsWithTheRecordOfALookup) {
    const std::string task =
        R"({"id":"dbid_1","title":"T","status":"downloading","size":1000,"additional":{)"
        R"("transfer":{"size_downloaded":250,"speed_download":50},"detail":{"uri":"u"},)"
        R"("file":[]}})";
    const std::string reply = R"({"success":true,"data":{"tasks":[)" + task + "]}}";
    server.push(json(reply));
    // Both results are copied at once, so the comparison does not depend on how long a returned
    // pointer stays valid across calls.
    const std::string record = ds_get_task("dbid_1");
    server.push(json(reply));
    const std::string full = ds_task_details("dbid_1");
    // The record's closing brace is cut off below and the three lists put in its place, so the
    // last character has to be that brace.
    ASSERT_EQ(record.back(), '}');
    EXPECT_EQ(full,
              record.substr(0, record.size() - 1) + R"(,"files":[],"trackers":[],"peers":[]})");
}

TEST_F(TaskDetails, ATenThousandFileTorrentComesBackWhole) {
    std::string files;
    for (int i = 0; i < 10000; ++i) {
        // The downloaded count wraps at 1001 and so never passes the size, which starts at 1000.
        // The last file has size 1000 + 9999 = 10999, the number checked at the end.
        files += (i ? "," : "") + std::string(R"({"filename":"Season 1/Episode )") +
                 std::to_string(i) + R"(.mkv","size":)" + std::to_string(1000 + i) +
                 R"(,"size_downloaded":)" + std::to_string(i % 1001) + R"(,"priority":"normal"})";
    }
    server.push(json(task_reply(R"({"file":[)" + files + "]}")));
    const char* result = ds_task_details("dbid_1");
    ASSERT_STREQ(ds_last_error(), "");
    EXPECT_GT(std::strlen(result), 524287u);
    // Parsing the text again shows that it is complete: text cut short would give no root, and the
    // list would count 0 entries. The values read below belong to this document.
    synods::DocPtr doc(yyjson_read(result, std::strlen(result), 0));
    yyjson_val* list = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "files");
    ASSERT_EQ(yyjson_arr_size(list), 10000u);
    yyjson_val* last = yyjson_arr_get_last(list);
    EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(last, "index")), 9999);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(last, "name")), "Season 1/Episode 9999.mkv");
    EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(last, "size")), 10999);
}

// Failures are the lookup's: the same messages, kinds and fallback.
TEST_F(TaskDetails, FailsAsALookupDoes) {
    struct Case {
        fake::Step reply;
        const char* error;
        // A refusal that the NAS states with success false is DS_ERR_NAS. An answer that is not
        // JSON, not an object or lacks the task is DS_ERR_PROTOCOL, and a connection closed
        // without an answer is DS_ERR_TRANSPORT.
        int kind;
    } cases[] = {
        {json(R"({"success":false,"error":{"code":404}})"),
         "Task dbid_1 not found (code 404: Invalid task id)", DS_ERR_NAS},
        {json("[]"), "Task dbid_1 not found (code 0: Synology error)", DS_ERR_PROTOCOL},
        {json(R"({"success":true})"), "Task dbid_1 not found in tasks array", DS_ERR_PROTOCOL},
        {json(R"({"success":true,"data":{"tasks":[]}})"), "Task dbid_1 not found in tasks array",
         DS_ERR_PROTOCOL},
        {json("oops"), "Failed to parse get task JSON: oops", DS_ERR_PROTOCOL},
        {fake::Step{fake::Action::CloseAtOnce, "", 0},
         "HTTP get task request failed: Empty response from server", DS_ERR_TRANSPORT},
    };
    for (const auto& c : cases) {
        // Each call uses up one reply, hence a push for each of the two functions and not one for
        // each case.
        for (const char* (*lookup)(const char*) : {ds_get_task, ds_task_details}) {
            server.push(c.reply);
            EXPECT_STREQ(lookup("dbid_1"), "{}") << c.error;
            EXPECT_STREQ(ds_last_error(), c.error);
            EXPECT_EQ(ds_last_error_kind(), c.kind) << c.error;
        }
    }
    server.clear_requests();
    EXPECT_STREQ(ds_task_details(nullptr), "{}");
    EXPECT_STREQ(ds_last_error(), "Task ID cannot be empty");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    EXPECT_STREQ(ds_task_details(""), "{}");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    // The connection is checked before the id: the empty id that was an argument error above now
    // reports the missing connection.
    ds_disconnect();
    server.clear_requests();
    EXPECT_STREQ(ds_task_details(""), "{}");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(server.request_count(), 0u);
}

// The text written straight against a document built of the same members.
TEST(TaskDetailsText, IsTheDocumentsWritingByteForByte) {
    // These tasks hold what two writers could easily put differently: escapes, broken UTF-8, the
    // lowest int64, negative zero, the largest double, absent members and roots that are not
    // objects.
    const char* tasks[] = {
        "null",
        "[]",
        R"({"additional":{"file":[{"filename":"\"q\"\\\n\u0001","size":3,"size_downloaded":1}]}})",
        "{\"title\":\"\xff\",\"additional\":{\"tracker\":[{\"url\":\"\xe2\x82\",\"seeds\":"
        "-9223372036854775808}],\"peer\":[{\"progress\":0.30000000000000004,"
        "\"address\":\"\\udfff\"},{\"progress\":-0.0},{\"progress\":1.7976931348623157e308}]}}",
        R"({"additional":{"file":[{},{},{"priority":"skip"}],"peer":[{},{"agent":""}]}})",
    };
    for (const char* json_text : tasks) {
        std::string bytes = json_text;
        // Mending changes the bytes in place, so it works on a copy. It comes before the parse
        // because yyjson rejects the escape of a lone surrogate.
        synods::mend_lone_surrogates(&bytes[0], bytes.size());
        // In-situ reading needs padding after the text, which a std::string does not promise, so
        // that one flag is taken out and the other reply flags stay.
        synods::DocPtr in(yyjson_read_opts(&bytes[0], bytes.size(),
                                           synods::kReplyReadFlags & ~YYJSON_READ_INSITU, nullptr,
                                           nullptr));
        ASSERT_TRUE(in) << json_text;
        synods::http::Buffer out;
        synods::append_task_details(out, yyjson_doc_get_root(in.get()));
        const std::string text(out.data(), out.size());
        EXPECT_EQ(text, reference::details(yyjson_doc_get_root(in.get()))) << json_text;
        // The valid prefix reaching the full size means that no invalid byte is left anywhere in
        // the text.
        EXPECT_EQ(synods::utf8_valid_prefix(text.data(), text.size()), text.size());
    }
}

}  // namespace
