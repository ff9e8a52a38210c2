// The simulator's core in-process, where time and input can be set exactly.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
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

// A simulator state driven in-process, with the clock in the test's hands.
class SimCall : public ::testing::Test {
  protected:
    using Params = std::map<std::string, std::string, std::less<>>;

    void make(const Settings& settings) { state_ = make_state(settings, at_seconds(0), kEpoch); }

    std::shared_ptr<yyjson_doc> send(const std::string& path, Params params,
                                     std::vector<Part> parts = {}, double seconds = 0) {
        params.emplace("_sid", sid_);
        const Request request{path, std::move(params), "id=" + sid_, std::move(parts)};
        const std::string text = handle_request(*state_, request, at_seconds(seconds));
        return {yyjson_read(text.data(), text.size(), 0), yyjson_doc_free};
    }

    static int code(const std::shared_ptr<yyjson_doc>& reply) {
        yyjson_val* root = yyjson_doc_get_root(reply.get());
        if (yyjson_is_true(yyjson_obj_get(root, "success"))) return 0;
        return static_cast<int>(yyjson_get_int(yyjson_ptr_get(root, "/error/code")));
    }

    static std::string text(const std::shared_ptr<yyjson_doc>& reply, const char* pointer) {
        yyjson_val* value = yyjson_ptr_get(yyjson_doc_get_root(reply.get()), pointer);
        return yyjson_is_str(value) ? yyjson_get_str(value) : "(none)";
    }

    // A login with `fields` added; keeps the session id when it succeeds.
    std::shared_ptr<yyjson_doc> log_in(const Params& fields, double seconds = 0) {
        Params params{{"api", "SYNO.API.Auth"},
                      {"method", "login"},
                      {"account", "admin"},
                      {"passwd", "admin"},
                      {"format", "sid"}};
        for (const auto& field : fields) params.insert_or_assign(field.first, field.second);
        params.emplace("version", "6");
        auto reply = send("/webapi/entry.cgi", params, {}, seconds);
        if (code(reply) == 0) sid_ = text(reply, "/data/sid");
        return reply;
    }

    int getinfo(double seconds) {
        return code(
            send("/webapi/DownloadStation/info.cgi",
                 {{"api", "SYNO.DownloadStation.Info"}, {"version", "1"}, {"method", "getinfo"}},
                 {}, seconds));
    }

    std::optional<State> state_;
    std::string sid_;
};

TEST_F(SimCall, TheCodeIsNeededUnlessATrustedDeviceIsGiven) {
    Settings settings;
    settings.otp_code = "123456";
    make(settings);
    const auto trusted =
        log_in({{"otp_code", "123456"}, {"enable_device_token", "yes"}, {"device_name", "synods"}});
    ASSERT_EQ(code(trusted), 0);
    const std::string device = text(trusted, "/data/did");
    ASSERT_NE(device, "(none)");
    const struct {
        Params fields;
        int code;
        std::string did;  // in the reply; "(none)" when it has none
    } cases[] = {
        {{}, 403, ""},
        {{{"version", "3"}}, 403, ""},
        {{{"otp_code", ""}}, 403, ""},
        {{{"otp_code", "654321"}}, 404, ""},
        {{{"otp_code", "123456"}}, 0, "(none)"},
        {{{"otp_code", "123456"}, {"version", "3"}}, 403, ""},
        {{{"device_name", "synods"}, {"device_id", device}}, 0, device},
        {{{"device_name", "synods"}, {"device_id", "made-up"}}, 403, ""},
        {{{"device_name", "synods"}, {"device_id", device}, {"version", "3"}}, 403, ""},
        {{{"passwd", "wrong"}, {"otp_code", "123456"}}, 400, ""},
    };
    for (const auto& c : cases) {
        const auto reply = log_in(c.fields);
        std::string described;
        for (const auto& [name, value] : c.fields) described += name + "=" + value + " ";
        ASSERT_EQ(code(reply), c.code) << described;
        if (c.code == 0) {
            EXPECT_EQ(text(reply, "/data/did"), c.did) << described;
            EXPECT_NE(text(reply, "/data/sid"), "(none)");
        }
    }
    // Without a code on the account, every login carries a did, as before.
    make(Settings{});
    EXPECT_NE(text(log_in({{"version", "3"}}), "/data/did"), "(none)");
}

TEST_F(SimCall, SessionsExpireWhenUnusedForTheirTimeToLive) {
    Settings settings;
    settings.session_ttl = 10;
    make(settings);
    ASSERT_EQ(code(log_in({}, 0)), 0);
    // Each use starts the time anew: 25 seconds after the login, but never 10 unused.
    for (const double seconds : {9.0, 18.0, 25.0}) EXPECT_EQ(getinfo(seconds), 0) << seconds;
    EXPECT_EQ(getinfo(35.5), 106);
    EXPECT_EQ(getinfo(35.6), 106);
    ASSERT_EQ(code(log_in({}, 36)), 0);
    EXPECT_EQ(getinfo(40), 0);
    EXPECT_EQ(close_all_sessions(*state_), 2u);
    EXPECT_EQ(getinfo(41), 119);
}

// The current firmware's upload, as the library sends it: fields in this order, the file
// last.
std::vector<Part> upload_parts(const std::string& type, const std::string& destination) {
    return {{"api", "", "SYNO.DownloadStation2.Task"},
            {"version", "", "2"},
            {"method", "", "create"},
            {"type", "", type},
            {"file", "", "[\"torrent\"]"},
            {"destination", "", destination},
            {"create_list", "", "false"},
            {"torrent", "a.torrent", "d4:infod6:lengthi5e4:name5:hello12:piece lengthi1eee"}};
}

TEST_F(SimCall, CurrentFirmwareUploadsThroughTheSecondTaskApiAndChecksEveryField) {
    Settings settings;
    settings.firmware = 7;
    make(settings);
    ASSERT_EQ(code(log_in({})), 0);
    const auto upload = [&](std::vector<Part> parts) {
        Params params;
        for (const Part& part : parts) {
            if (part.filename.empty()) params.emplace(part.name, part.content);
        }
        return send("/webapi/entry.cgi", std::move(params), std::move(parts));
    };
    const auto without = [](std::vector<Part> parts, const std::string& name) {
        parts.erase(std::remove_if(parts.begin(), parts.end(),
                                   [&](const Part& part) { return part.name == name; }),
                    parts.end());
        return parts;
    };
    const auto good = upload_parts("\"file\"", "\"video/tv\"");
    const auto done = upload(good);
    ASSERT_EQ(code(done), 0);
    EXPECT_EQ(text(done, "/data/task_id/0"), "dbid_1");
    const Task* task = find_task(*state_, "dbid_1");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->title, "hello");
    EXPECT_EQ(task->destination, "video/tv");

    std::vector<Part> file_first = good;
    std::rotate(file_first.begin(), file_first.end() - 1, file_first.end());
    std::vector<Part> swapped = good;
    std::swap(swapped[3], swapped[5]);
    const struct {
        std::string label;
        std::vector<Part> parts;
        int code;
        std::string field;  // named in the 120's errors
    } cases[] = {
        {"no type", without(good, "type"), 120, "type"},
        {"unquoted type", upload_parts("file", "\"video\""), 120, "type"},
        {"no destination", without(good, "destination"), 120, "destination"},
        {"unquoted destination", upload_parts("\"file\"", "video"), 120, "destination"},
        {"no file list", without(good, "file"), 120, "file"},
        {"no create_list", without(good, "create_list"), 120, "create_list"},
        {"no torrent part", without(good, "torrent"), 120, "torrent"},
        {"outside the shares", upload_parts("\"file\"", "\"nowhere\""), 403, ""},
        {"file part first", file_first, 101, ""},
        {"fields out of order", swapped, 101, ""},
    };
    for (const auto& c : cases) {
        const auto reply = upload(c.parts);
        EXPECT_EQ(code(reply), c.code) << c.label;
        if (c.code != 120) continue;
        yyjson_val* errors = yyjson_ptr_get(yyjson_doc_get_root(reply.get()), "/error/errors");
        EXPECT_EQ(yyjson_obj_size(errors), 2u) << c.label;
        EXPECT_EQ(text(reply, "/error/errors/name"), c.field) << c.label;
        EXPECT_EQ(text(reply, "/error/errors/reason"), "required") << c.label;
    }
    EXPECT_EQ(state_->tasks.size(), 1u);

    // The version 1 upload is gone; adding by URL stays.
    const Params v1{{"api", "SYNO.DownloadStation.Task"}, {"version", "1"}, {"method", "create"}};
    const std::vector<Part> file{{"file", "a.torrent", "d4:infod4:name1:aee"}};
    EXPECT_EQ(code(send("/webapi/DownloadStation/task.cgi", v1, file)), 101);
    Params by_url = v1;
    by_url.emplace("uri", "https://example.com/a.iso");
    EXPECT_EQ(code(send("/webapi/DownloadStation/task.cgi", by_url)), 0);

    // Older firmware has no such API, and keeps the version 1 upload.
    make(Settings{});
    ASSERT_EQ(code(log_in({})), 0);
    EXPECT_EQ(code(upload(good)), 102);
    EXPECT_EQ(code(send("/webapi/DownloadStation/task.cgi", v1, file)), 0);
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
