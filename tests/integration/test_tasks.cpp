// Listing and looking up tasks against the simulator's synthetic tasks.
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"

namespace integ {
namespace {

// Checks the flat task records the library builds: their members, the values it derives from the
// counters, filtering by status and lookup by id. The tests read one simulator with 40 seeded
// tasks and do not change them, so they can run in any order. Expected numbers are worked out from
// the listing itself, by recomputing each derived value or by counting tasks per status, and not
// written down as constants.
const std::vector<std::string> kRecordMembers = {"id",
                                                 "title",
                                                 "status",
                                                 "type",
                                                 "size_total",
                                                 "size_downloaded",
                                                 "size_uploaded",
                                                 "speed_download",
                                                 "speed_upload",
                                                 "destination",
                                                 "username",
                                                 "create_time",
                                                 "started_time",
                                                 "completed_time",
                                                 "progress",
                                                 "eta_seconds",
                                                 "seed_ratio",
                                                 "error_detail",
                                                 "uri",
                                                 "connected_peers",
                                                 "connected_seeders",
                                                 "connected_leechers",
                                                 "total_peers"};

const std::vector<std::string> kStatuses = {"waiting", "downloading", "paused",
                                            "seeding", "finished",    "error"};

class Tasks : public SimSuite {
  public:
    static void SetUpTestSuite() {
        // The seed fixes the mix of statuses, which the tests below need to be varied enough.
        start_suite_sim({"--tasks", "40", "--seed", "7", "--tick-ms", kFrozen});
    }
};

// Statuses that no task has get no entry, so readers of the map must allow for a missing key.
std::map<std::string, int> count_by_status(const Json& listing) {
    std::map<std::string, int> counts;
    for (yyjson_val* task : listing.elements()) ++counts[text_of(task, "status")];
    return counts;
}

TEST_F(Tasks, ListsEveryTaskAsAFlatRecord) {
    const Json listing(ds_list_tasks());
    EXPECT_STREQ(ds_last_error(), "");
    const auto tasks = listing.elements();
    ASSERT_EQ(tasks.size(), 40u);
    std::set<std::string> ids;
    for (yyjson_val* task : tasks) {
        const std::string id = text_of(task, "id");
        SCOPED_TRACE(id);
        ids.insert(id);
        // The members must come in exactly this order; one added, dropped or moved in the library
        // has to be changed in the list above too.
        EXPECT_EQ(keys_of(task), kRecordMembers);
        EXPECT_EQ(text_of(task, "username"), kAccount);
        // Also the divisor of the fraction and the ratio below, so it has to be above zero for
        // those to mean anything.
        EXPECT_GT(int_of(task, "size_total"), 0);
        EXPECT_GT(int_of(task, "create_time"), 0);
        EXPECT_NE(text_of(task, "uri").find(text_of(task, "title")), std::string::npos);

        // What the library derives, checked against the counters it copied.
        const std::string status = text_of(task, "status");
        const double progress = real_of(task, "progress");
        const double fraction = static_cast<double>(int_of(task, "size_downloaded")) /
                                static_cast<double>(int_of(task, "size_total"));
        // A finished task counts as 1.0 whatever its counters say; the others give downloaded over
        // total, so 250 of 1000 bytes is 0.25.
        EXPECT_DOUBLE_EQ(progress, status == "finished" ? 1.0 : fraction) << status;
        if (status == "downloading") {
            // Asserted and not just expected, because the next check divides by the speed.
            ASSERT_GT(int_of(task, "speed_download"), 0);
            // Integer division drops the remainder: with 750 bytes left at 400 bytes a second the
            // result is 1.
            EXPECT_EQ(int_of(task, "eta_seconds"),
                      (int_of(task, "size_total") - int_of(task, "size_downloaded")) /
                          int_of(task, "speed_download"));
        } else if (status != "waiting") {
            // -1 stands for no estimate. Waiting tasks are left out of both branches, so their
            // value is not checked here.
            EXPECT_EQ(int_of(task, "eta_seconds"), -1);
        }
        // The ratio is taken against the full size, not against what has been downloaded so far.
        EXPECT_DOUBLE_EQ(real_of(task, "seed_ratio"),
                         static_cast<double>(int_of(task, "size_uploaded")) /
                             static_cast<double>(int_of(task, "size_total")));
        // The simulator's failures carry the code 408.
        EXPECT_EQ(text_of(task, "error_detail"), status == "error" ? "File does not exist" : "");
        // Peers are expected just for a BitTorrent task that is transferring. The comparison below
        // works both ways: such a task must have some, and any other must have none.
        const bool swarm =
            text_of(task, "type") == "bt" && (status == "downloading" || status == "seeding");
        EXPECT_EQ(int_of(task, "total_peers") > 0, swarm);
        EXPECT_EQ(int_of(task, "connected_peers"),
                  int_of(task, "connected_seeders") + int_of(task, "connected_leechers"));
    }
    // Equal to the number of records only if no two share an id.
    EXPECT_EQ(ids.size(), 40u);
    // The seed gives a mix that the filter and action tests rely on.
    const auto counts = count_by_status(listing);
    for (const char* status : {"downloading", "waiting", "paused", "finished"}) {
        // The map is const, so operator[] is not available, and at() throws for a missing key;
        // hence the count() test first.
        EXPECT_GT(counts.count(status) ? counts.at(status) : 0, 0) << status;
    }
}

TEST_F(Tasks, FilterSelectsOnlyItsStatuses) {
    const auto counts = count_by_status(Json(ds_list_tasks()));
    // Gives 0 for a status that no task has, so a filter naming it simply adds nothing to the
    // expected size.
    const auto count = [&](const std::string& status) {
        return counts.count(status) ? counts.at(status) : 0;
    };
    // The cases fix how a filter is read: commas, semicolons and bars separate names, and spaces
    // and letter case are ignored. "all" selects everything when alone, but next to "paused" it
    // adds nothing. A filter of separators alone selects no task, which is not an error.
    struct Case {
        const char* filter;
        std::set<std::string> statuses;
    } cases[] = {
        {"downloading,waiting", {"downloading", "waiting"}},
        {" Paused ; FINISHED|", {"paused", "finished"}},
        {"ALL", {kStatuses.begin(), kStatuses.end()}},
        {"all,paused", {"paused"}},
        {",", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const Json listing(ds_list_tasks_filtered(c.filter));
        EXPECT_STREQ(ds_last_error(), "");
        int expected = 0;
        for (const auto& status : c.statuses) expected += count(status);
        const auto tasks = listing.elements();
        // The size shows that no matching task is missing, and the loop after it that nothing else
        // slipped in.
        EXPECT_EQ(tasks.size(), static_cast<std::size_t>(expected));
        for (yyjson_val* task : tasks) EXPECT_EQ(c.statuses.count(text_of(task, "status")), 1u);
    }
}

TEST_F(Tasks, LookupGivesTheListedTask) {
    const Json listing(ds_list_tasks());
    const auto tasks = listing.elements();
    // front() and back() are undefined on an empty vector, so the test has to stop here in that
    // case.
    ASSERT_FALSE(tasks.empty());
    // The first and last records stand for the rest, which catches a lookup that returns the same
    // end of the list for whatever id it is given.
    for (yyjson_val* listed : {tasks.front(), tasks.back()}) {
        const std::string id = text_of(listed, "id");
        const Json task(ds_get_task(id.c_str()));
        EXPECT_STREQ(ds_last_error(), "");
        // A lookup gives a single object, not an array of one, with the same members in the same
        // order as a listed record.
        EXPECT_EQ(keys_of(task.root()), kRecordMembers);
        // Counters of running tasks may move by a fraction of a byte between two calls.
        for (const char* key : {"id", "title", "status", "type", "destination", "uri"}) {
            EXPECT_EQ(text_of(task.root(), key), text_of(listed, key)) << key;
        }
        for (const char* key : {"size_total", "create_time", "total_peers"}) {
            EXPECT_EQ(int_of(task.root(), key), int_of(listed, key)) << key;
        }
    }
}

TEST_F(Tasks, UnknownIdIsNotFound) {
    // A failed lookup gives an empty object, and the message repeats the id text as it was passed
    // in.
    EXPECT_STREQ(ds_get_task("dbid_999"), "{}");
    EXPECT_STREQ(ds_last_error(), "Task dbid_999 not found (code 404: Invalid task id)");
    // One unknown id among known ones still fails the whole lookup on a NAS.
    EXPECT_STREQ(ds_get_task("dbid_1,dbid_999"), "{}");
    EXPECT_STREQ(ds_last_error(), "Task dbid_1,dbid_999 not found (code 404: Invalid task id)");
}

}  // namespace
}  // namespace integ
