// A listing far larger than any fixed result area, alone and from many threads at once.
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace integ {
namespace {

// Lists 5000 tasks from one simulator, first in a single call and then from eight threads that
// each use a different filter. The threads only collect result and error texts; the main thread
// parses and checks them after joining. The expected sizes come from an unfiltered listing counted
// by status, so the tests rely on the tasks not changing status in between.
constexpr std::size_t kTasks = 5000;

class LargeListing : public SimSuite {
  public:
    static void SetUpTestSuite() {
        start_suite_sim({"--tasks", std::to_string(kTasks), "--seed", "1", "--tick-ms", kFrozen});
    }
};

TEST_F(LargeListing, ReturnsEveryTask) {
    const Json listing(ds_list_tasks());
    EXPECT_STREQ(ds_last_error(), "");
    // 524287 * 4 is 2097148 bytes, which 5000 records pass at about 420 bytes each.
    EXPECT_GT(listing.text().size(), 524287u * 4);
    const auto tasks = listing.elements();
    ASSERT_EQ(tasks.size(), kTasks);
    // A set drops duplicates, so its size equals kTasks only if no id was listed twice.
    std::set<std::string> ids;
    for (yyjson_val* task : tasks) ids.insert(text_of(task, "id"));
    EXPECT_EQ(ids.size(), kTasks);
    EXPECT_EQ(ids.count("dbid_1"), 1u);
    EXPECT_EQ(ids.count("dbid_5000"), 1u);
}

TEST_F(LargeListing, ThreadsListingAtOnceEachGetTheirOwnResult) {
    std::map<std::string, std::size_t> counts;
    {
        const Json all(ds_list_tasks());
        for (yyjson_val* task : all.elements()) ++counts[text_of(task, "status")];
    }
    struct Filter {
        const char* text;
        std::set<std::string> statuses;
    };
    const std::vector<Filter> filters = {
        {"downloading", {"downloading"}},
        {"waiting", {"waiting"}},
        {"paused", {"paused"}},
        {"seeding", {"seeding"}},
        {"finished", {"finished"}},
        {"error", {"error"}},
        {"paused,error", {"paused", "error"}},
        {"all", {"waiting", "downloading", "paused", "seeding", "finished", "error"}},
    };
    struct Outcome {
        std::vector<std::string> results;
        std::vector<std::string> errors;
    };
    constexpr int kRounds = 3;
    // Sized before any thread starts: each thread writes to its own element without a lock, and
    // growing the vector later would move elements in use.
    std::vector<Outcome> outcomes(filters.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < filters.size(); ++t) {
        // The index is captured by value because the loop goes on changing t; the rest is captured
        // by reference and outlives the threads through the join below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // The returned text is copied into a string at once, and the error is read on the
                // same thread right after its call, so each round keeps its own pair.
                outcomes[t].results.emplace_back(ds_list_tasks_filtered(filters[t].text));
                outcomes[t].errors.emplace_back(ds_last_error());
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (std::size_t t = 0; t < filters.size(); ++t) {
        SCOPED_TRACE(filters[t].text);
        std::size_t expected = 0;
        // A status with no tasks adds 0, as operator[] creates a missing entry. For "paused,error"
        // the sum is both counts together.
        for (const auto& status : filters[t].statuses) expected += counts[status];
        // Without this, a filter that matches nothing would pass with an empty listing.
        ASSERT_GT(expected, 0u);
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(outcomes[t].errors[round], "");
            const Json listing(outcomes[t].results[round].c_str());
            const auto tasks = listing.elements();
            EXPECT_EQ(tasks.size(), expected);
            for (yyjson_val* task : tasks) {
                EXPECT_EQ(filters[t].statuses.count(text_of(task, "status")), 1u);
            }
        }
    }
}

}  // namespace
}  // namespace integ
