// A task that the simulator moves along with time, read as a host polls it.
#include <chrono>
#include <string>
#include <thread>

#include "fixture.h"

namespace integ {
namespace {

using namespace std::chrono_literals;

// A simulated second per 10 microseconds: a download ends within milliseconds.
constexpr const char kFast[] = "0.01";

class Time : public SimSuite {
  public:
    static void SetUpTestSuite() { start_suite_sim({"--tick-ms", kFast}); }
};

TEST_F(Time, NewTaskDownloadsToTheEnd) {
    const char* url = "https://example.com/time/debian.iso";
    ASSERT_EQ(ds_add_url(url, "downloads"), 0) << ds_last_error();
    // ds_add_url() returns only a status, so the id has to be found in the listing by its URL.
    const Json listing(ds_list_tasks());
    yyjson_val* added = find_by(listing, "uri", url);
    ASSERT_NE(added, nullptr);
    const std::string id = text_of(added, "id");

    std::string task = ds_get_task(id.c_str());
    // At most 2000 polls of 5 ms, about ten seconds of sleep. A task that never finishes then
    // fails the status check below instead of hanging the run.
    for (int polls = 0; polls < 2000 && task.find("\"status\":\"finished\"") == std::string::npos;
         ++polls) {
        std::this_thread::sleep_for(5ms);
        task = ds_get_task(id.c_str());
    }
    const Json record(task.c_str());
    EXPECT_STREQ(ds_last_error(), "");
    EXPECT_EQ(text_of(record.root(), "status"), "finished");
    EXPECT_EQ(real_of(record.root(), "progress"), 1.0);
    EXPECT_GT(int_of(record.root(), "size_total"), 0);
    EXPECT_EQ(int_of(record.root(), "size_downloaded"), int_of(record.root(), "size_total"));
    EXPECT_EQ(int_of(record.root(), "speed_download"), 0);
    // A finished task has no time left to estimate and reports -1, not 0.
    EXPECT_EQ(int_of(record.root(), "eta_seconds"), -1);
    // Equal times are allowed, since both are whole seconds and a download may start and end
    // within one.
    EXPECT_GE(int_of(record.root(), "completed_time"), int_of(record.root(), "started_time"));
    EXPECT_GT(int_of(record.root(), "started_time"), 0);
}

}  // namespace
}  // namespace integ
