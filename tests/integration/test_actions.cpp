// Pausing, resuming and deleting tasks on the simulator, by id and in bulk.
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace integ {
namespace {

// Each test starts on the simulator's tasks as they were made, so that the tests pass in
// any order.
class Actions : public SimSuite {
  public:
    static void SetUpTestSuite() {
        start_suite_sim({"--tasks", "40", "--seed", "7", "--tick-ms", kFrozen}, true);
    }

  protected:
    static std::string status_of(const std::string& id) {
        return text_of(Json(ds_get_task(id.c_str())).root(), "status");
    }
};

using StatusTest = bool (*)(const std::string& status);

int count_where(StatusTest selects) {
    int count = 0;
    const Json listing(ds_list_tasks());
    for (yyjson_val* task : listing.elements()) {
        if (selects(text_of(task, "status"))) ++count;
    }
    return count;
}

bool pausable(const std::string& status) {
    return status != "paused" && status != "finished" && status != "error";
}
bool paused(const std::string& status) {
    return status == "paused";
}
bool completed(const std::string& status) {
    return status == "finished" || status == "error";
}

TEST_F(Actions, PauseResumeAndDeleteByIds) {
    const auto downloading = ids_with_status(Json(ds_list_tasks()), "downloading");
    ASSERT_GE(downloading.size(), 2u);
    const std::string ids = downloading[0] + "," + downloading[1];

    EXPECT_EQ(ds_pause(ids.c_str()), 0) << ds_last_error();
    EXPECT_STREQ(ds_last_error(), "");
    for (const auto& id : {downloading[0], downloading[1]}) EXPECT_EQ(status_of(id), "paused");

    // A resumed task waits a moment before it carries on; time stands still here.
    EXPECT_EQ(ds_resume(ids.c_str()), 0) << ds_last_error();
    for (const auto& id : {downloading[0], downloading[1]}) EXPECT_EQ(status_of(id), "waiting");

    EXPECT_EQ(ds_delete(ids.c_str(), 0), 0) << ds_last_error();
    for (const auto& id : {downloading[0], downloading[1]}) {
        EXPECT_STREQ(ds_get_task(id.c_str()), "{}");
        EXPECT_EQ(ds_last_error(), "Task " + id + " not found (code 404: Invalid task id)");
    }
}

TEST_F(Actions, RefusalsCarryTheTaskAndItsCode) {
    const auto finished = ids_with_status(Json(ds_list_tasks()), "finished");
    ASSERT_FALSE(finished.empty());
    struct Case {
        std::function<int()> call;
        int code;
        std::string message;
    } cases[] = {
        {[] { return ds_pause("dbid_9999"); }, 404,
         "Task dbid_9999 pause failed (code 404: Invalid task id)"},
        {[&] { return ds_resume(finished[0].c_str()); }, 405,
         "Task " + finished[0] + " resume failed (code 405: Invalid task action)"},
        // Only the first task that failed is reported.
        {[] { return ds_delete("dbid_9998,dbid_9999", 1); }, 404,
         "Task dbid_9998 delete failed (code 404: Invalid task id)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(ds_last_error(), c.message);
    }
    // A refusal for one task leaves the others of the request acted on.
    const std::string known_and_unknown = finished[0] + ",dbid_9999";
    EXPECT_EQ(ds_delete(known_and_unknown.c_str(), 0), 404);
    EXPECT_STREQ(ds_get_task(finished[0].c_str()), "{}");
}

// Each bulk action acts on exactly what the listing shows for it, then on nothing.
void expect_bulk_actions_match_listing() {
    struct Case {
        const char* name;
        int (*act)();
        StatusTest selects;
    } cases[] = {
        {"pause_all", ds_pause_all, pausable},
        {"resume_all", ds_resume_all, paused},
        {"delete_completed", ds_delete_completed, completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int expected = count_where(c.selects);
        EXPECT_GT(expected, 0);
        EXPECT_EQ(c.act(), expected) << ds_last_error();
        EXPECT_STREQ(ds_last_error(), "");
        EXPECT_EQ(count_where(c.selects), 0);
        EXPECT_EQ(c.act(), 0) << ds_last_error();
    }
    // Deleting took the finished and failed tasks away; the resumed ones are waiting.
    const Json left(ds_list_tasks());
    EXPECT_FALSE(left.elements().empty());
    for (yyjson_val* task : left.elements()) EXPECT_EQ(text_of(task, "status"), "waiting");
}

TEST_F(Actions, BulkActionsCountWhatTheListingShows) {
    expect_bulk_actions_match_listing();
}

// Thousands of ids do not fit one request: they go in several, and all of them count.
class ManyTasks : public SimSuite {
  public:
    static void SetUpTestSuite() {
        start_suite_sim({"--tasks", "5000", "--seed", "1", "--tick-ms", kFrozen}, true);
    }
};

// Each batch's whole request line stays within the server's 8 KiB, or it would get a 414.
TEST_F(ManyTasks, BulkActionsReachEveryTask) {
    expect_bulk_actions_match_listing();
}

}  // namespace
}  // namespace integ
