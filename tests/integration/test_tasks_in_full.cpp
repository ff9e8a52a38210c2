// The id of a task just added, a task in full, moving tasks and the download
// schedule, against the simulator.
#include <string>
#include <vector>

#include "fixture.h"

namespace integ {
namespace {

// SetUpTestSuite() runs once, before the suite's first test, so the tests share one simulator and
// a task added by one is still there for the next. For that reason they look tasks up by id and
// never rely on how many there are.
class InFull : public SimSuite {
  public:
    static void SetUpTestSuite() {
        start_suite_sim({"--tasks", "12", "--seed", "5", "--tick-ms", kFrozen}, true);
    }
};

const char kMagnet[] =
    "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=in.full.mkv"
    "&tr=udp%3A%2F%2Ftracker.example.org%3A6969%2Fannounce";

// The id that ds_create_task() gives is the one the listing shows for the URL,
// through the version 2 API and, on older firmware, through version 1 and a
// listing (a comma inside the URL travels as %2C; the NAS keeps it as a comma).
TEST(CreateTask, TheIdIsTheListedTasksOnEveryFirmware) {
    struct Case {
        const char* firmware;
        const char* url;
        const char* uri;  // as the NAS lists it
    } cases[] = {
        {"6", kMagnet, kMagnet},
        {"7", "https://example.com/files/seven.iso", "https://example.com/files/seven.iso"},
        {"5", "https://example.com/get?files=a,b.iso", "https://example.com/get?files=a,b.iso"},
        {"5", kMagnet, kMagnet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("firmware ") + c.firmware + ": " + c.url);
        // The firmware is chosen when the simulator starts, so each case needs a simulator and a
        // connection of its own.
        auto sim = start_sim({"--firmware", c.firmware, "--tick-ms", kFrozen});
        ASSERT_NE(sim, nullptr);
        ASSERT_NO_FATAL_FAILURE(connect_to(*sim));
        // The second round adds the same URL while the first task is still listed, so finding the
        // id must not depend on the URL being new.
        for (int i = 0; i < 2; ++i) {
            // Kept as a string of the test's own, so the library calls that follow cannot change
            // it.
            const std::string id = ds_create_task(c.url, "video");
            EXPECT_STREQ(ds_last_error(), "");
            ASSERT_FALSE(id.empty());
            const Json tasks(ds_list_tasks());
            yyjson_val* task = find_by(tasks, "id", id);
            ASSERT_NE(task, nullptr) << tasks.text();
            EXPECT_EQ(text_of(task, "uri"), c.uri);
            EXPECT_EQ(text_of(task, "destination"), "video");
        }
        // A refused task gives an empty string, not a null pointer; the reason is in the last
        // error.
        EXPECT_STREQ(ds_create_task(c.url, "nowhere"), "");
        EXPECT_STREQ(ds_last_error(), "Add URL failed (code 403: Destination denied)");
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
        ds_disconnect();
    }
}

TEST_F(InFull, DetailsAreTheRecordThenFilesTrackersAndPeers) {
    const std::string id = ds_create_task(kMagnet, nullptr);
    ASSERT_FALSE(id.empty()) << ds_last_error();
    const Json record(ds_get_task(id.c_str()));
    const Json full(ds_task_details(id.c_str()));
    ASSERT_STREQ(ds_last_error(), "");
    // Both key lists are ordered, so this fixes the order of the fields as well as their names.
    std::vector<std::string> keys = keys_of(record.root());
    for (const char* list : {"files", "trackers", "peers"}) keys.push_back(list);
    EXPECT_EQ(keys_of(full.root()), keys);
    // The record without its closing brace must open the full text: {"id":"x"} is cut to {"id":"x"
    // and looked for at position 0 only. This also needs equal figures in both calls, hence the
    // frozen clock.
    EXPECT_EQ(full.text().rfind(record.text().substr(0, record.text().size() - 1), 0), 0u);
    yyjson_val* files = yyjson_obj_get(full.root(), "files");
    ASSERT_GT(yyjson_arr_size(files), 0u) << full.text();
    std::int64_t index = 0;
    // The macro works with these two: i is the running position and n the array's length.
    std::size_t i, n;
    yyjson_val* file;
    yyjson_arr_foreach(files, i, n, file) {
        EXPECT_EQ(keys_of(file),
                  (std::vector<std::string>{"index", "name", "size", "size_downloaded", "progress",
                                            "priority"}));
        EXPECT_EQ(int_of(file, "index"), index++);
        EXPECT_FALSE(text_of(file, "name").empty());
    }
    // The magnet's tracker is the task's.
    yyjson_val* tracker = yyjson_arr_get_first(yyjson_obj_get(full.root(), "trackers"));
    // The magnet carries the address percent-encoded; %3A comes back as a colon and %2F as a
    // slash.
    EXPECT_EQ(text_of(tracker, "url"), "udp://tracker.example.org:6969/announce") << full.text();
    EXPECT_TRUE(yyjson_is_arr(yyjson_obj_get(full.root(), "peers")));

    EXPECT_STREQ(ds_task_details("dbid_999999"), "{}");
    EXPECT_STREQ(ds_last_error(), "Task dbid_999999 not found (code 404: Invalid task id)");
}

TEST_F(InFull, MovingTasksChangesTheirDestination) {
    const std::string first = ds_create_task("https://example.com/move/a.iso", "video");
    const std::string second = ds_create_task("https://example.com/move/b.iso", "video");
    ASSERT_FALSE(first.empty() || second.empty()) << ds_last_error();
    // Several ids go in one call, separated by commas.
    const std::string both = first + "," + second;
    // The slash in front is accepted but not kept: /video/tv reads back as video/tv.
    EXPECT_EQ(ds_set_destination(both.c_str(), "/video/tv"), 0) << ds_last_error();
    for (const std::string& id : {first, second}) {
        const Json task(ds_get_task(id.c_str()));
        EXPECT_EQ(text_of(task.root(), "destination"), "video/tv") << id;
    }
    // A folder outside the shares: refused, and nothing moves.
    EXPECT_EQ(ds_set_destination(first.c_str(), "nowhere/x"), 403);
    EXPECT_STREQ(ds_last_error(), "edit failed (code 403: Destination denied)");
    EXPECT_EQ(text_of(Json(ds_get_task(first.c_str())).root(), "destination"), "video/tv");
    // One id the NAS does not know: the first task it refused.
    const std::string with_unknown = first + ",dbid_999999";
    // The return value is the NAS's code, and the message names the unknown id, not the known one
    // before it.
    EXPECT_EQ(ds_set_destination(with_unknown.c_str(), "music"), 404);
    EXPECT_STREQ(ds_last_error(), "Task dbid_999999 edit failed (code 404: Invalid task id)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
}

TEST_F(InFull, TheScheduleIsWhatWasSet) {
    // Both switches must still be off here, so no other test of this suite may leave the schedule
    // on.
    EXPECT_STREQ(ds_schedule(), R"({"enabled":false,"emule_enabled":false})");
    const struct {
        int enabled, emule;
        const char* read_back;
    } cases[] = {
        {1, 0, R"({"enabled":true,"emule_enabled":false})"},
        {1, 1, R"({"enabled":true,"emule_enabled":true})"},
        {0, 0, R"({"enabled":false,"emule_enabled":false})"},
    };
    // The last case turns both off again, which leaves the shared simulator as the first check
    // found it.
    for (const auto& c : cases) {
        EXPECT_EQ(ds_set_schedule(c.enabled, c.emule), 0) << ds_last_error();
        EXPECT_STREQ(ds_schedule(), c.read_back);
        EXPECT_STREQ(ds_last_error(), "");
    }
}

}  // namespace
}  // namespace integ
