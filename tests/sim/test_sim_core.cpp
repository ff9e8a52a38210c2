// The simulator's core in-process, where time and input can be set exactly.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chaos.h"
#include "sim_api.h"
#include "sim_state.h"
#include "torrent_meta.h"

namespace synods_sim {
namespace {

constexpr std::int64_t kEpoch = 1'700'000'000;

Clock::time_point at_seconds(double seconds) {
    return Clock::time_point{} +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

TEST(SimCore, ManyShortStepsMoveATaskAsFarAsOneLongStep) {
    Settings settings;
    settings.seed = 9;
    State one = make_state(settings, at_seconds(0), kEpoch);
    State many = make_state(settings, at_seconds(0), kEpoch);
    for (State* state : {&one, &many}) {
        add_task(*state,
                 {"http", "a.iso", "https://example.com/a.iso", "video", "admin", 600'000'000});
    }
    const Task& task = one.tasks.begin()->second;
    const Task& stepped = many.tasks.begin()->second;
    const double download = static_cast<double>(task.size) / static_cast<double>(task.rate_down);
    const double wait = task.wait_left;
    const double half_way = wait + download / 2;

    advance(one, at_seconds(half_way));
    for (int i = 1; i <= 1000; ++i) advance(many, at_seconds(half_way * i / 1000));
    for (const Task* t : {&task, &stepped}) {
        EXPECT_EQ(t->status, Status::downloading);
        EXPECT_NEAR(t->downloaded, 300'000'000, 1);
        EXPECT_EQ(t->started_time, kEpoch + static_cast<std::int64_t>(wait));
    }

    advance(one, at_seconds(wait + download + 1));
    advance(many, at_seconds(wait + download + 1));
    for (const Task* t : {&task, &stepped}) {
        EXPECT_EQ(t->status, Status::finished);
        EXPECT_EQ(t->downloaded, 600'000'000);
        EXPECT_EQ(t->completed_time, kEpoch + static_cast<std::int64_t>(wait + download));
        EXPECT_EQ(speed_download(one, *t), 0);
    }
}

TEST(SimCore, ListsThousandsOfSyntheticTasksInEveryStatus) {
    Settings settings;
    settings.seed = 1;
    settings.initial_tasks = 5000;
    State state = make_state(settings, at_seconds(0), kEpoch);
    const auto reply = [&](Request request) {
        const std::string text = handle_request(state, request, at_seconds(0));
        return std::shared_ptr<yyjson_doc>(yyjson_read(text.data(), text.size(), 0),
                                           yyjson_doc_free);
    };
    const auto login = reply({"/webapi/entry.cgi",
                              {{"api", "SYNO.API.Auth"},
                               {"version", "3"},
                               {"method", "login"},
                               {"account", "admin"},
                               {"passwd", "admin"}},
                              "",
                              {}});
    const std::string sid =
        yyjson_get_str(yyjson_ptr_get(yyjson_doc_get_root(login.get()), "/data/sid"));
    const auto list = reply({"/webapi/DownloadStation/task.cgi",
                             {{"api", "SYNO.DownloadStation.Task"},
                              {"version", "1"},
                              {"method", "list"},
                              {"additional", "detail,transfer"},
                              {"_sid", sid}},
                             "id=" + sid,
                             {}});
    yyjson_val* data = yyjson_ptr_get(yyjson_doc_get_root(list.get()), "/data");
    EXPECT_EQ(yyjson_get_int(yyjson_obj_get(data, "total")), 5000);
    yyjson_val* tasks = yyjson_obj_get(data, "tasks");
    ASSERT_EQ(yyjson_arr_size(tasks), 5000u);
    std::set<std::string> statuses;
    std::size_t index = 0;
    yyjson_val* task = nullptr;
    yyjson_arr_iter iter = yyjson_arr_iter_with(tasks);
    while ((task = yyjson_arr_iter_next(&iter))) {
        EXPECT_EQ(yyjson_get_str(yyjson_obj_get(task, "id")), "dbid_" + std::to_string(++index));
        statuses.insert(yyjson_get_str(yyjson_obj_get(task, "status")));
    }
    EXPECT_EQ(statuses, (std::set<std::string>{"downloading", "error", "finished", "paused",
                                               "seeding", "waiting"}));
}

TEST(SimChaos, TheRateSetsTheShareAndTheSeedRepeatsTheKinds) {
    const auto draws = [](double rate, std::uint64_t seed) {
        Settings settings;
        settings.chaos_rate = rate;
        settings.seed = seed;
        State state = make_state(settings, at_seconds(0), kEpoch);
        std::vector<Misbehaviour> out;
        for (int i = 0; i < 2000; ++i) out.push_back(draw_misbehaviour(state));
        return out;
    };
    const auto count = [](const std::vector<Misbehaviour>& seen, Misbehaviour how) {
        return std::count(seen.begin(), seen.end(), how);
    };
    const auto all = draws(1, 7);
    EXPECT_EQ(count(all, Misbehaviour::none), 0);
    for (const auto how : {Misbehaviour::chunked, Misbehaviour::slow, Misbehaviour::cut_short,
                           Misbehaviour::bad_gateway}) {
        EXPECT_GT(count(all, how), 400) << misbehaviour_name(how);
    }
    EXPECT_EQ(count(draws(0, 7), Misbehaviour::none), 2000);
    const auto some = draws(0.25, 7);
    EXPECT_NEAR(static_cast<double>(2000 - count(some, Misbehaviour::none)), 500, 100);
    EXPECT_EQ(draws(0.25, 7), some);
    EXPECT_NE(draws(0.25, 8), some);
}

TEST(TorrentMeta, ReadsTheNameAndSizeAndRefusesMalformedInput) {
    const std::string deep = std::string(40, 'l') + std::string(40, 'e');
    const std::string shallow = std::string(10, 'l') + std::string(10, 'e');
    const struct {
        std::string bytes;
        std::optional<std::string> name;  // nothing: refused
        std::int64_t size;
    } cases[] = {
        {"d4:infod6:lengthi5e4:name1:aee", "a", 5},
        {"d4:infod5:filesld6:lengthi2eed4:pathl1:xe6:lengthi3eee4:name3:dire8:url-list0:e", "dir",
         5},
        {"d1:x" + shallow + "4:infod4:name1:aee", "a", 0},
        {"d1:x" + deep + "4:infod4:name1:aee", std::nullopt, 0},
        {"d4:infod6:lengthi5eee", std::nullopt, 0},
        {"d4:infod6:lengthi5e4:name1:ae", std::nullopt, 0},
        {"d4:infod4:name9:abee", std::nullopt, 0},
        {"d4:infod6:lengthi-5e4:name1:aee", std::nullopt, 0},
        {"d4:infod6:lengthi5x4:name1:aee", std::nullopt, 0},
        {"d4:infoi1ee", std::nullopt, 0},
        {"l4:infoe", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto meta = read_torrent_meta(c.bytes);
        ASSERT_EQ(meta.has_value(), c.name.has_value()) << c.bytes;
        if (!meta) continue;
        EXPECT_EQ(meta->name, *c.name) << c.bytes;
        EXPECT_EQ(meta->size, c.size) << c.bytes;
    }
}

}  // namespace
}  // namespace synods_sim
