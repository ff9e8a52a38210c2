// A NAS that writes its counters as decimal strings gives the same records as one that
// writes integers.
#include <string>
#include <vector>

#include "fixture.h"

namespace integ {
namespace {

const std::vector<std::string> kSameTasks = {"--tasks", "40", "--seed", "7", "--tick-ms", kFrozen};

// Every task of the simulator's listing; the session is left closed.
std::string listing_of(const SimProcess& sim) {
    connect_to(sim);
    const std::string listing = ds_list_tasks();
    EXPECT_STREQ(ds_last_error(), "");
    ds_disconnect();
    return listing;
}

TEST(StringCounters, ReadAsTheIntegersTheyStandFor) {
    std::vector<std::string> strings_args = kSameTasks;
    strings_args.push_back("--string-counters");
    const auto integers = start_sim(kSameTasks);
    const auto strings = start_sim(strings_args);
    ASSERT_TRUE(integers && strings);
    const Json expected(listing_of(*integers).c_str());
    const Json got(listing_of(*strings).c_str());

    const auto expected_tasks = expected.elements();
    const auto got_tasks = got.elements();
    ASSERT_EQ(got_tasks.size(), 40u);
    ASSERT_EQ(got_tasks.size(), expected_tasks.size());
    std::int64_t total_size = 0, total_peers = 0;
    for (std::size_t i = 0; i < got_tasks.size(); ++i) {
        yyjson_val* want = expected_tasks[i];
        yyjson_val* task = got_tasks[i];
        SCOPED_TRACE(text_of(task, "id"));
        for (const char* key : {"size_total", "size_downloaded", "size_uploaded", "speed_download",
                                "speed_upload", "eta_seconds", "connected_peers",
                                "connected_seeders", "connected_leechers", "total_peers"}) {
            EXPECT_EQ(int_of(task, key), int_of(want, key)) << key;
        }
        for (const char* key : {"progress", "seed_ratio"}) {
            EXPECT_DOUBLE_EQ(real_of(task, key), real_of(want, key)) << key;
        }
        // The two started in different seconds, perhaps: their clocks may differ by that.
        for (const char* key : {"create_time", "started_time", "completed_time"}) {
            EXPECT_NEAR(static_cast<double>(int_of(task, key)),
                        static_cast<double>(int_of(want, key)), 5)
                << key;
        }
        EXPECT_GT(int_of(task, "create_time"), 0);
        total_size += int_of(task, "size_total");
        total_peers += int_of(task, "total_peers");
    }
    EXPECT_GT(total_size, 0);
    EXPECT_GT(total_peers, 0);
}

}  // namespace
}  // namespace integ
