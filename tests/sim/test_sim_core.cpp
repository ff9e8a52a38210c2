// The simulator's core in-process, where time and input can be set exactly.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <atomic>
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

// Wall-clock seconds that stand for second 0 of the test's clock. Both are handed to make_state
// together, so a timestamp in a reply should be kEpoch plus the seconds passed: a refresh at
// second 10 is reported as kEpoch + 10.
constexpr std::int64_t kEpoch = 1'700'000'000;

// Turns seconds since the start of a test into a point on the simulator's clock, counted from that
// clock's own epoch. The explicit duration_cast is what allows a fractional count such as 35.5 to
// become clock ticks; anything finer than one tick is cut off.
Clock::time_point at_seconds(double seconds) {
    return Clock::time_point{} +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Two states with the same settings and seed get the same task, then one jumps to a moment while
// the other creeps up to it. Progress may depend only on the time reached, not on how many calls
// to advance led there.
TEST(SimCore, ManyShortStepsMoveATaskAsFarAsOneLongStep) {
    Settings settings;
    settings.seed = 9;
    State one = make_state(settings, at_seconds(0), kEpoch);
    State many = make_state(settings, at_seconds(0), kEpoch);
    for (State* state : {&one, &many}) {
        add_task(*state, {"http",
                          "a.iso",
                          "https://example.com/a.iso",
                          "video",
                          "admin",
                          600'000'000,
                          false,
                          {},
                          {}});
    }
    // These are references into the states, not copies, so they show the task as it is after each
    // later call to advance.
    const Task& task = one.tasks.begin()->second;
    const Task& stepped = many.tasks.begin()->second;
    // Seconds the download takes, size over rate. Together with the wait read on the next line, it
    // must be taken before the first advance; the moments below are computed from these two
    // numbers.
    const double download = static_cast<double>(task.size) / static_cast<double>(task.rate_down);
    const double wait = task.wait_left;
    // The wait passes first and moves no bytes, so half of the download time after it means
    // 300,000,000 of the 600,000,000 bytes.
    const double half_way = wait + download / 2;

    advance(one, at_seconds(half_way));
    // The last step, i = 1000, lands on half_way itself. Each target is computed from the start
    // instead of being added to the previous one, so rounding errors do not pile up over the
    // thousand steps.
    for (int i = 1; i <= 1000; ++i) advance(many, at_seconds(half_way * i / 1000));
    for (const Task* t : {&task, &stepped}) {
        EXPECT_EQ(t->status, Status::downloading);
        // One byte of tolerance covers the floating-point rounding of the thousand steps; losing a
        // fraction of a byte at each step would go well past it.
        EXPECT_NEAR(t->downloaded, 300'000'000, 1);
        // Timestamps are whole seconds, cut and not rounded: a wait of 2.7 s gives kEpoch + 2.
        EXPECT_EQ(t->started_time, kEpoch + static_cast<std::int64_t>(wait));
    }

    // One second past the end, so the finish falls inside a step and not at its edge.
    advance(one, at_seconds(wait + download + 1));
    advance(many, at_seconds(wait + download + 1));
    for (const Task* t : {&task, &stepped}) {
        EXPECT_EQ(t->status, Status::finished);
        EXPECT_EQ(t->downloaded, 600'000'000);
        // The completion time must be the moment the last byte arrived, not the end of the step
        // that noticed it. The step ends one second later, so using its end would be off by
        // exactly one here.
        EXPECT_EQ(t->completed_time, kEpoch + static_cast<std::int64_t>(wait + download));
        EXPECT_EQ(speed_download(one, *t), 0);
    }
}

TEST(SimCore, ListsThousandsOfSyntheticTasksInEveryStatus) {
    Settings settings;
    settings.seed = 1;
    settings.initial_tasks = 5000;
    State state = make_state(settings, at_seconds(0), kEpoch);
    // Sends a request at second 0 and parses the reply. yyjson values point into their document,
    // so the shared pointer must outlive each value read from it; yyjson_doc_free as deleter
    // releases the document with the last holder. With flags 0 yyjson copies its input, so `text`
    // may go away on return.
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
                              {},
                              {}});
    const std::string sid =
        yyjson_get_str(yyjson_ptr_get(yyjson_doc_get_root(login.get()), "/data/sid"));
    // The session id goes along twice, as the _sid parameter and as "id=" in the request's third
    // field. No offset or limit is given, so the whole list is expected in one reply.
    const auto list = reply({"/webapi/DownloadStation/task.cgi",
                             {{"api", "SYNO.DownloadStation.Task"},
                              {"version", "1"},
                              {"method", "list"},
                              {"additional", "detail,transfer"},
                              {"_sid", sid}},
                             "id=" + sid,
                             {},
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
        // Ids count from 1 in list order, hence the increment before use: the first entry must be
        // dbid_1 and the last dbid_5000. A gap, a duplicate or another order fails here.
        EXPECT_EQ(yyjson_get_str(yyjson_obj_get(task, "id")), "dbid_" + std::to_string(++index));
        statuses.insert(yyjson_get_str(yyjson_obj_get(task, "status")));
    }
    // Comparing whole sets checks both directions: each of the six statuses turns up among the
    // 5000 tasks, and no seventh one does.
    EXPECT_EQ(statuses, (std::set<std::string>{"downloading", "error", "finished", "paused",
                                               "seeding", "waiting"}));
}

// A simulator state driven in-process, with the clock in the test's hands.
class SimCall : public ::testing::Test {
  protected:
    using Params = std::map<std::string, std::string, std::less<>>;

    // Replaces the whole state and starts again at second 0. Tasks and sessions of the previous
    // state are gone, and pointers to its tasks with them. sid_ is not cleared, so a test that
    // calls this a second time has to log in again before calls that need a session.
    void make(const Settings& settings) { state_ = make_state(settings, at_seconds(0), kEpoch); }

    // Runs one request at the given second and returns the parsed reply, which the caller must
    // keep for as long as it uses values from it. Calls that leave `seconds` out happen at second
    // 0.
    std::shared_ptr<yyjson_doc> send(const std::string& path, Params params,
                                     std::vector<Part> parts = {}, double seconds = 0) {
        // emplace does nothing when the key is there already, so a caller may pass a _sid of its
        // own; otherwise the id kept from the last successful login is used.
        params.emplace("_sid", sid_);
        const Request request{path, std::move(params), "id=" + sid_, std::move(parts), {}};
        const std::string text = handle_request(*state_, request, at_seconds(seconds));
        return {yyjson_read(text.data(), text.size(), 0), yyjson_doc_free};
    }

    // Folds a reply into one number: 0 when success is true, otherwise the value at /error/code.
    // That lets the tables below list accepted and refused calls side by side.
    static int code(const std::shared_ptr<yyjson_doc>& reply) {
        yyjson_val* root = yyjson_doc_get_root(reply.get());
        if (yyjson_is_true(yyjson_obj_get(root, "success"))) return 0;
        return static_cast<int>(yyjson_get_int(yyjson_ptr_get(root, "/error/code")));
    }

    // Reads a string by JSON pointer, where "/data/task_id/0" is the first element of an array. A
    // missing value and one that is not a string both give "(none)", so a test can compare the
    // result without handling a null pointer.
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
        // Fields from the caller replace the defaults above, which is how a case sends
        // passwd=wrong.
        for (const auto& field : fields) params.insert_or_assign(field.first, field.second);
        // Added last and only when absent: a case with version 3 keeps it, the others log in with
        // version 6.
        params.emplace("version", "6");
        auto reply = send("/webapi/entry.cgi", params, {}, seconds);
        // A refused login leaves sid_ alone, so an earlier session stays in use after it.
        if (code(reply) == 0) sid_ = text(reply, "/data/sid");
        return reply;
    }

    // Probes the session with a plain query: 0 while it is alive, otherwise the error code that
    // tells why not. The probe is itself a use of the session and so starts its time to live anew.
    int getinfo(double seconds) {
        return code(
            send("/webapi/DownloadStation/info.cgi",
                 {{"api", "SYNO.DownloadStation.Info"}, {"version", "1"}, {"method", "getinfo"}},
                 {}, seconds));
    }

    // Empty until make() has run, since the settings differ from test to test. send() dereferences
    // it without a check, so make() has to come first.
    std::optional<State> state_;
    std::string sid_;
};

// One login with the code first earns a device id, then a table of logins tries what can stand in
// for the code. All cases run against the same state, because the device id is known only there.
TEST_F(SimCall, TheCodeIsNeededUnlessATrustedDeviceIsGiven) {
    Settings settings;
    settings.otp_code = "123456";
    make(settings);
    // The right code together with enable_device_token asks for the device to be remembered; the
    // reply's did is what later logins present in place of a code.
    const auto trusted =
        log_in({{"otp_code", "123456"}, {"enable_device_token", "yes"}, {"device_name", "synods"}});
    ASSERT_EQ(code(trusted), 0);
    const std::string device = text(trusted, "/data/did");
    ASSERT_NE(device, "(none)");
    // 403 means a code is still needed, 404 that the one given is wrong, 400 that the password is
    // wrong, even beside the right code. An empty code counts as none. Version 3 gets 403 even
    // with the right code or a known device. For refused logins `did` stays unread.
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
        // The cases share one assertion, so the failure message has to spell out the fields that
        // were sent.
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
    // The same version 3 login that was refused with 403 above succeeds once the settings have no
    // code, and its reply has a did although no device token was asked for.
    EXPECT_NE(text(log_in({{"version", "3"}}), "/data/did"), "(none)");
}

TEST_F(SimCall, SessionsExpireWhenUnusedForTheirTimeToLive) {
    Settings settings;
    // Counted in seconds from the last use, not from the login.
    settings.session_ttl = 10;
    make(settings);
    ASSERT_EQ(code(log_in({}, 0)), 0);
    // Each use starts the time anew: 25 seconds after the login, but never 10 unused.
    for (const double seconds : {9.0, 18.0, 25.0}) EXPECT_EQ(getinfo(seconds), 0) << seconds;
    // The last use was at second 25, so 10.5 seconds have passed without one and the session has
    // expired.
    EXPECT_EQ(getinfo(35.5), 106);
    // A refused call is no use of the session: a tenth of a second later the answer is still 106.
    EXPECT_EQ(getinfo(35.6), 106);
    ASSERT_EQ(code(log_in({}, 36)), 0);
    EXPECT_EQ(getinfo(40), 0);
    // Both logins of this test are counted, the expired session as well as the one opened at
    // second 36.
    EXPECT_EQ(close_all_sessions(*state_), 2u);
    // Only one second after the last use, so expiry cannot be the cause. A session that was closed
    // answers 119, one that ran out 106.
    EXPECT_EQ(getinfo(41), 119);
}

// The current firmware's upload, as the library sends it: fields in this order, the file
// last.
std::vector<Part> upload_parts(const std::string& type, const std::string& destination) {
    // Each part is a name, a file name and a content; an empty file name marks a plain field.
    // `type` and `destination` are JSON texts, so callers pass the quotes as well. The cases below
    // rely on the positions: type at 3, destination at 5, the torrent last. The torrent is a
    // single file named hello, 5 bytes long.
    return {{"api", "", "SYNO.DownloadStation2.Task"},
            {"version", "", "2"},
            {"method", "", "create"},
            {"type", "", type},
            {"file", "", "[\"torrent\"]"},
            {"destination", "", destination},
            {"create_list", "", "false"},
            {"torrent", "a.torrent", "d4:infod6:lengthi5e4:name5:hello12:piece lengthi1eee"}};
}

// Starts from an upload that is accepted, then changes one thing at a time, so each refusal can be
// put down to that change. The end of the test compares the older version 1 upload on both
// firmwares.
TEST_F(SimCall, CurrentFirmwareUploadsThroughTheSecondTaskApiAndChecksEveryField) {
    Settings settings;
    settings.firmware = 7;
    make(settings);
    ASSERT_EQ(code(log_in({})), 0);
    // Plain fields go into the parameters as well as the parts, while the file goes into the parts
    // only. The parameters give the values by name; only the parts still tell the order they came
    // in.
    const auto upload = [&](std::vector<Part> parts) {
        Params params;
        for (const Part& part : parts) {
            if (part.filename.empty()) params.emplace(part.name, part.content);
        }
        return send("/webapi/entry.cgi", std::move(params), std::move(parts));
    };
    // Takes the parts by value, so `good` stays whole for the next case. remove_if only moves the
    // kept parts to the front; erase then drops the leftovers.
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
    // The field was sent as "video/tv" in JSON quotes; the task holds the bare path.
    EXPECT_EQ(task->destination, "video/tv");

    std::vector<Part> file_first = good;
    // Rotating around the last element brings the torrent to the front and leaves the other parts
    // in their order.
    std::rotate(file_first.begin(), file_first.end() - 1, file_first.end());
    std::vector<Part> swapped = good;
    // Swaps type and destination. Every field is still there with a good value, so only the order
    // can be the reason for the refusal.
    std::swap(swapped[3], swapped[5]);
    // A field that is missing or not valid JSON gives 120 and is named in the reply. Wrong order
    // gives 101, whatever the fields hold, and a destination outside the shares 403.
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
        // The other codes are checked by number alone; the details below belong to 120.
        if (c.code != 120) continue;
        yyjson_val* errors = yyjson_ptr_get(yyjson_doc_get_root(reply.get()), "/error/errors");
        // Exactly two members, name and reason: one field is reported, not a list of them.
        EXPECT_EQ(yyjson_obj_size(errors), 2u) << c.label;
        EXPECT_EQ(text(reply, "/error/errors/name"), c.field) << c.label;
        EXPECT_EQ(text(reply, "/error/errors/reason"), "required") << c.label;
    }
    // Only the first, good upload left a task behind; none of the refused ones added one before it
    // failed.
    EXPECT_EQ(state_->tasks.size(), 1u);

    // The version 1 upload is gone; adding by URL stays.
    const Params v1{{"api", "SYNO.DownloadStation.Task"}, {"version", "1"}, {"method", "create"}};
    const std::vector<Part> file{{"file", "a.torrent", "d4:infod4:name1:aee"}};
    EXPECT_EQ(code(send("/webapi/DownloadStation/task.cgi", v1, file)), 101);
    Params by_url = v1;
    // The same call as the refused one, with a URL in place of the file. So it is the file upload
    // that firmware 7 refuses here, not the method or its version.
    by_url.emplace("uri", "https://example.com/a.iso");
    EXPECT_EQ(code(send("/webapi/DownloadStation/task.cgi", by_url)), 0);

    // Older firmware has no such API, and keeps the version 1 upload.
    Settings older;
    older.firmware = 5;
    make(older);
    // make() threw away the state that held the earlier session, so the kept id is of no use any
    // more.
    ASSERT_EQ(code(log_in({})), 0);
    // 102 says that the API itself is unknown, unlike the 101 and 120 above, which come from an
    // API that exists and dislikes the request.
    EXPECT_EQ(code(upload(good)), 102);
    EXPECT_EQ(code(send("/webapi/DownloadStation/task.cgi", v1, file)), 0);
}

// A task's files, trackers and peers, as getinfo's additions give them at a moment.
struct TaskParts {
    // Keeps the parsed document alive. `task` points into it, so the two have to travel together;
    // copying a TaskParts shares the document instead of parsing again.
    std::shared_ptr<yyjson_doc> reply;
    yyjson_val* task = nullptr;

    // Pointers are relative to the task, as in "/additional/file/0/size_downloaded", and a path
    // that leads nowhere gives null.
    yyjson_val* at(const char* pointer) const { return yyjson_ptr_get(task, pointer); }
    // A missing member reads as 0, the same as a real zero.
    std::int64_t number(const char* pointer) const { return yyjson_get_sint(at(pointer)); }
    std::string status() const { return yyjson_get_str(at("/status")); }
    // An absent array gives the same empty list as an array without items. The values point into
    // `reply`, so the list must not outlive this object.
    std::vector<yyjson_val*> list(const char* pointer) const {
        std::vector<yyjson_val*> out;
        yyjson_val* item = nullptr;
        yyjson_arr_iter iter = yyjson_arr_iter_with(at(pointer));
        while ((item = yyjson_arr_iter_next(&iter))) out.push_back(item);
        return out;
    }
};

std::int64_t member_int(yyjson_val* obj, const char* key) {
    return yyjson_get_sint(yyjson_obj_get(obj, key));
}

// Like SimCall::text, with "(none)" for what is missing or no string, but it looks up one plain
// key of an object instead of a JSON pointer.
std::string member_text(yyjson_val* obj, const char* key) {
    yyjson_val* value = yyjson_obj_get(obj, key);
    return yyjson_is_str(value) ? yyjson_get_str(value) : "(none)";
}

class SimParts : public SimCall {
  protected:
    // Asks for one task with all its additions at one moment. The reply is a snapshot: a TaskParts
    // taken earlier keeps its numbers while the state moves on, which lets a test compare two
    // moments.
    TaskParts parts(const std::string& id, double seconds) {
        TaskParts out;
        out.reply = send("/webapi/DownloadStation/task.cgi",
                         {{"api", "SYNO.DownloadStation.Task"},
                          {"version", "1"},
                          {"method", "getinfo"},
                          {"id", id},
                          {"additional", "detail,transfer,file,tracker,peer"}},
                         {}, seconds);
        out.task = yyjson_ptr_get(yyjson_doc_get_root(out.reply.get()), "/data/tasks/0");
        // Only EXPECT can be used here, since gtest's ASSERT macros return without a value and
        // need a void function.
        EXPECT_NE(out.task, nullptr) << id << " at " << seconds;
        return out;
    }

    // Creates a task at second 0 and returns its id. Works for a URL in `fields` as well as for an
    // uploaded file in `parts`.
    std::string add(Params fields, std::vector<Part> parts = {}) {
        fields.emplace("api", "SYNO.DownloadStation.Task");
        fields.emplace("version", "1");
        fields.emplace("method", "create");
        const auto reply = send("/webapi/DownloadStation/task.cgi", fields, std::move(parts));
        EXPECT_EQ(code(reply), 0);
        return text(reply, "/data/task_id/0");
    }

    // What holds at every moment: the files add up to the task, and the peers' speeds to
    // its speeds (each rounded on its own).
    static void expect_consistent(const TaskParts& at, const std::string& label) {
        std::int64_t size = 0, downloaded = 0;
        for (yyjson_val* file : at.list("/additional/file")) {
            EXPECT_LE(member_int(file, "size_downloaded"), member_int(file, "size")) << label;
            size += member_int(file, "size");
            downloaded += member_int(file, "size_downloaded");
        }
        EXPECT_EQ(size, at.number("/size")) << label;
        // An exact match, unlike the speeds below: however the bytes are spread over the files, no
        // byte may be lost or counted twice in rounding.
        EXPECT_EQ(downloaded, at.number("/additional/transfer/size_downloaded")) << label;
        const auto peers = at.list("/additional/peer");
        EXPECT_EQ(static_cast<std::int64_t>(peers.size()),
                  at.number("/additional/detail/connected_peers"))
            << label;
        std::int64_t down = 0, up = 0;
        for (yyjson_val* peer : peers) {
            const double progress = yyjson_get_real(yyjson_obj_get(peer, "progress"));
            // Progress is a fraction from 0 to 1, not a percentage.
            EXPECT_TRUE(progress >= 0 && progress <= 1) << label;
            EXPECT_NE(member_text(peer, "address"), "(none)") << label;
            EXPECT_NE(member_text(peer, "agent"), "(none)") << label;
            down += member_int(peer, "speed_download");
            up += member_int(peer, "speed_upload");
        }
        // One byte per second for each peer, since each speed is rounded separately: with 8 peers
        // the sum may differ from the task's speed by up to 8.
        const auto slack = static_cast<double>(peers.size());
        // A download from a plain URL has a speed but no peers, so without peers there is no sum
        // to compare.
        if (!peers.empty()) {
            EXPECT_NEAR(static_cast<double>(down),
                        static_cast<double>(at.number("/additional/transfer/speed_download")),
                        slack)
                << label;
            EXPECT_NEAR(static_cast<double>(up),
                        static_cast<double>(at.number("/additional/transfer/speed_upload")), slack)
                << label;
        }
    }
};

// Follows one torrent of two files through its whole life: waiting, downloading, seeding,
// finished. The totals are checked at each stage, and the moments are worked out from the task's
// own wait and rates.
TEST_F(SimParts, AnUploadedTorrentShowsItsFilesAndTrackersAndPeersThatMoveWithTime) {
    Settings settings;
    settings.seed = 2;
    make(settings);
    ASSERT_EQ(code(log_in({})), 0);
    // The announce URL comes again in the announce list: each tracker shows once.
    const std::string torrent =
        "d8:announce21:udp://a.example:1/ann13:announce-listll21:udp://a.example:1/anne"
        "l18:http://b.example/aee4:infod5:filesld6:lengthi3000000e4:pathl3:cd18:one.flaceed"
        "6:lengthi1000000e4:pathl9:notes.txteee4:name5:album12:piece lengthi16eee";
    const std::string id = add({{"destination", "music"}}, {{"file", "album.torrent", torrent}});
    const Task& task = *find_task(*state_, id);
    ASSERT_TRUE(task.described) << torrent;

    const TaskParts waiting = parts(id, 0);
    ASSERT_EQ(waiting.status(), "waiting");
    const auto files = waiting.list("/additional/file");
    ASSERT_EQ(files.size(), 2u);
    // The torrent stores a path as a list of parts, here cd1 and one.flac, which the reply joins
    // with a slash.
    EXPECT_EQ(member_text(files[0], "filename"), "cd1/one.flac");
    EXPECT_EQ(member_int(files[0], "size"), 3000000);
    EXPECT_EQ(member_text(files[1], "filename"), "notes.txt");
    EXPECT_EQ(member_text(files[1], "priority"), "normal");
    const auto trackers = waiting.list("/additional/tracker");
    ASSERT_EQ(trackers.size(), 2u);
    EXPECT_EQ(member_text(trackers[0], "url"), "udp://a.example:1/ann");
    EXPECT_EQ(member_text(trackers[1], "url"), "http://b.example/a");
    EXPECT_EQ(member_text(trackers[0], "status"), "Not connected");
    EXPECT_TRUE(waiting.list("/additional/peer").empty());
    expect_consistent(waiting, "waiting");

    // Read while the clock still stands at second 0, so the wait that is left is also the second
    // at which the download starts.
    const double start = task.wait_left;
    // 4e6 is the size of both files together, 3,000,000 and 1,000,000 bytes.
    const double download = 4e6 / static_cast<double>(task.rate_down);
    // 30% and then 60% of the way: 1,200,000 and 2,400,000 bytes in all. Both are below the first
    // file's 3,000,000, so that file cannot be complete yet and must still grow between the two
    // moments.
    const TaskParts early = parts(id, start + download * 0.3);
    const TaskParts later = parts(id, start + download * 0.6);
    for (const TaskParts* at : {&early, &later}) {
        ASSERT_EQ(at->status(), "downloading");
        expect_consistent(*at, "downloading");
        EXPECT_FALSE(at->list("/additional/peer").empty());
        for (yyjson_val* tracker : at->list("/additional/tracker")) {
            EXPECT_EQ(member_text(tracker, "status"), "Success");
            EXPECT_GT(member_int(tracker, "update_timer"), 0);
        }
    }
    EXPECT_GT(later.number("/additional/file/0/size_downloaded"),
              early.number("/additional/file/0/size_downloaded"));

    // This seed's task uploads less than its size while it downloads, so it seeds after.
    ASSERT_LT(static_cast<double>(task.rate_up) * download, 4e6);
    // The extra hundredth of a second puts the moment just past the end of the download, clear of
    // rounding, but still early enough to catch the task seeding.
    const TaskParts seeding = parts(id, start + download + 0.01);
    ASSERT_EQ(seeding.status(), "seeding");
    expect_consistent(seeding, "seeding");
    EXPECT_EQ(seeding.number("/additional/file/1/size_downloaded"), 1000000);
    for (yyjson_val* peer : seeding.list("/additional/peer")) {
        EXPECT_EQ(member_int(peer, "speed_download"), 0);
    }
    // Ten million seconds, long enough for the seeding to end as well.
    const TaskParts finished = parts(id, 1e7);
    ASSERT_EQ(finished.status(), "finished");
    EXPECT_TRUE(finished.list("/additional/peer").empty());
    expect_consistent(finished, "finished");
}

// Four kinds of task side by side: a plain URL, a magnet that names a tracker, a magnet without
// one, and the first magnet again once paused.
TEST_F(SimParts, UrlsHaveOneFileMagnetsAFewAndPausedTasksNoPeers) {
    Settings settings;
    settings.seed = 5;
    make(settings);
    ASSERT_EQ(code(log_in({})), 0);
    const std::string url = add({{"uri", "https://example.com/files/disk%20one.iso"}});
    const std::string magnet =
        add({{"uri", "magnet:?xt=urn:btih:0123&dn=Some+Show&tr=udp%3A%2F%2Ft.example%3A80"}});
    const std::string bare = add({{"uri", "magnet:?xt=urn:btih:4567&dn=Other"}});
    const double mid = 4;  // every new task has started by now, none has finished
    const TaskParts http = parts(url, mid);
    ASSERT_EQ(http.status(), "downloading");
    const auto one = http.list("/additional/file");
    ASSERT_EQ(one.size(), 1u);
    // The name is the last part of the URL's path with its escapes decoded, so disk%20one.iso
    // becomes "disk one.iso".
    EXPECT_EQ(member_text(one[0], "filename"), "disk one.iso");
    EXPECT_TRUE(http.list("/additional/tracker").empty());
    EXPECT_TRUE(http.list("/additional/peer").empty());
    expect_consistent(http, "http");

    const TaskParts bt = parts(magnet, mid);
    const auto files = bt.list("/additional/file");
    // The magnet gives no file list, so the count is made up, within 2 to 5. Only the first name
    // is fixed: it comes from dn, with the plus read as a space.
    EXPECT_GE(files.size(), 2u);
    EXPECT_LE(files.size(), 5u);
    EXPECT_EQ(member_text(files[0], "filename"), "Some Show");
    const auto trackers = bt.list("/additional/tracker");
    ASSERT_EQ(trackers.size(), 1u);
    EXPECT_EQ(member_text(trackers[0], "url"), "udp://t.example:80");
    expect_consistent(bt, "magnet");
    // A magnet without trackers gets some, as DHT would find.
    EXPECT_FALSE(parts(bare, mid).list("/additional/tracker").empty());

    // The same seed, the same swarm.
    EXPECT_EQ(member_text(bt.list("/additional/peer")[0], "address"),
              member_text(parts(magnet, mid).list("/additional/peer")[0], "address"));

    const auto pause = send("/webapi/DownloadStation/task.cgi",
                            {{"api", "SYNO.DownloadStation.Task"},
                             {"version", "1"},
                             {"method", "pause"},
                             {"id", magnet}},
                            {}, mid);
    ASSERT_EQ(code(pause), 0);
    // Asked at the same second as before the pause, so no time has passed: the pause alone took
    // the peers away and disconnected the tracker.
    const TaskParts paused = parts(magnet, mid);
    EXPECT_EQ(paused.status(), "paused");
    EXPECT_TRUE(paused.list("/additional/peer").empty());
    EXPECT_EQ(member_text(paused.list("/additional/tracker")[0], "status"), "Not connected");
    expect_consistent(paused, "paused");
}

TEST_F(SimCall, TheScheduleHoldsWaitingTasksWhileItIsOn) {
    make(Settings{});
    ASSERT_EQ(code(log_in({})), 0);
    // Adds what all schedule calls share. `fields` is passed by value, so the caller's table is
    // not changed.
    const auto schedule = [&](Params fields, double seconds) {
        fields.emplace("api", "SYNO.DownloadStation.Schedule");
        fields.emplace("version", "1");
        return send("/webapi/DownloadStation/schedule.cgi", fields, {}, seconds);
    };
    const auto config = schedule({{"method", "getconfig"}}, 0);
    EXPECT_TRUE(
        yyjson_is_false(yyjson_ptr_get(yyjson_doc_get_root(config.get()), "/data/enabled")));
    ASSERT_EQ(code(schedule(
                  {{"method", "setconfig"}, {"enabled", "true"}, {"emule_enabled", "false"}}, 0)),
              0);
    // The values must be spelled true or false; "yes" and "1" are refused, and so is a call
    // without `enabled`. The second case has a valid enabled=false beside a bad emule_enabled, so
    // it would switch the schedule off if fields were stored before all of them were checked.
    const struct {
        Params fields;
        int code;
    } refused[] = {
        {{{"enabled", "yes"}}, 101},
        {{{"enabled", "false"}, {"emule_enabled", "1"}}, 101},
        {{}, 101},
    };
    for (const auto& c : refused) {
        Params fields = c.fields;
        fields.emplace("method", "setconfig");
        EXPECT_EQ(code(schedule(fields, 0)), c.code);
    }
    const auto after = schedule({{"method", "getconfig"}}, 0);
    yyjson_val* data = yyjson_ptr_get(yyjson_doc_get_root(after.get()), "/data");
    // Still on after the refused calls, which shows that the valid half of a refused change was
    // not applied.
    EXPECT_TRUE(yyjson_is_true(yyjson_obj_get(data, "enabled")));
    EXPECT_TRUE(yyjson_is_false(yyjson_obj_get(data, "emule_enabled")));
    EXPECT_EQ(
        code(send(
            "/webapi/DownloadStation/schedule.cgi",
            {{"api", "SYNO.DownloadStation.Schedule"}, {"version", "2"}, {"method", "getconfig"}})),
        104);

    // Added while the schedule is on. The reference follows the task through the steps below.
    const Task& task = add_task(
        *state_,
        {"http", "a.iso", "https://example.com/a.iso", "video", "admin", 1'000'000, false, {}, {}});
    // A thousand seconds is ample for a task of 1,000,000 bytes, as the same span shows further
    // down, so only the schedule can be what keeps it waiting.
    advance(*state_, at_seconds(1000));
    EXPECT_EQ(task.status, Status::waiting);
    // emule_enabled is left out here and the call still succeeds; only `enabled` is required.
    ASSERT_EQ(code(schedule({{"method", "setconfig"}, {"enabled", "false"}}, 1000)), 0);
    advance(*state_, at_seconds(2000));
    EXPECT_EQ(task.status, Status::finished);
}

// Torrent search and RSS in-process, where the time their results take can be set.
class SimSearch : public SimCall {
  protected:
    // gtest runs this before each test of the fixture, so all of them start logged in, with a
    // fresh state and the same seed.
    void SetUp() override {
        Settings settings;
        settings.seed = 17;
        make(settings);
        ASSERT_EQ(code(log_in({})), 0);
    }

    std::shared_ptr<yyjson_doc> search(Params fields, double seconds = 0) {
        fields.emplace("api", "SYNO.DownloadStation.BTSearch");
        fields.emplace("version", "1");
        return send("/webapi/DownloadStation/btsearch.cgi", fields, {}, seconds);
    }

    // Starts a search and returns its id. Results depend on the time since this moment, so the
    // caller must pick later seconds relative to `seconds`.
    std::string start_search(const std::string& keyword, const std::string& module,
                             double seconds) {
        const auto reply =
            search({{"method", "start"}, {"keyword", keyword}, {"module", module}}, seconds);
        EXPECT_EQ(code(reply), 0);
        return text(reply, "/data/taskid");
    }

    // Asks for the whole list, where a limit of -1 means no limit. `extra` is filled in first, so
    // sort fields or other values in it are kept.
    std::shared_ptr<yyjson_doc> results(const std::string& id, double seconds, Params extra = {}) {
        extra.emplace("method", "list");
        extra.emplace("taskid", id);
        extra.emplace("offset", "0");
        extra.emplace("limit", "-1");
        return search(extra, seconds);
    }

    static yyjson_val* data(const std::shared_ptr<yyjson_doc>& reply) {
        return yyjson_ptr_get(yyjson_doc_get_root(reply.get()), "/data");
    }

    static std::vector<yyjson_val*> items(const std::shared_ptr<yyjson_doc>& reply) {
        std::vector<yyjson_val*> out;
        yyjson_val* item = nullptr;
        yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_obj_get(data(reply), "items"));
        while ((item = yyjson_arr_iter_next(&iter))) out.push_back(item);
        return out;
    }

    // Each result as one line, to compare lists.
    static std::vector<std::string> lines(const std::shared_ptr<yyjson_doc>& reply) {
        // Copies the text out of the reply, so lists can be compared after their replies are gone.
        // The list of fields leaves out the rest of an item, such as its date and id, which
        // therefore do not take part in a comparison.
        std::vector<std::string> out;
        for (yyjson_val* item : items(reply)) {
            out.push_back(member_text(item, "title") + " " + member_text(item, "dlurl") + " " +
                          std::to_string(member_int(item, "seeds")) + " " +
                          member_text(item, "module_id"));
        }
        return out;
    }
};

TEST_F(SimSearch, ResultsArriveOverTwoSecondsTheSameForAKeyword) {
    const auto modules = search({{"method", "getModule"}});
    ASSERT_EQ(code(modules), 0);
    yyjson_val* engines = yyjson_obj_get(data(modules), "modules");
    ASSERT_EQ(yyjson_arr_size(engines), 3u);
    std::set<std::string> enabled;
    for (std::size_t i = 0; i < 3; ++i) {
        yyjson_val* engine = yyjson_arr_get(engines, i);
        EXPECT_NE(member_text(engine, "title"), "(none)");
        if (yyjson_is_true(yyjson_obj_get(engine, "enabled"))) {
            enabled.insert(member_text(engine, "id"));
        }
    }
    // Two of the three engines are on, so a search with "enabled" and one with "all" must differ
    // in the engines that answer.
    EXPECT_EQ(enabled.size(), 2u);

    const std::string id = start_search("ubuntu", "enabled", 10);
    std::size_t seen = 0;
    // From 0 to 1.99 seconds after the start at second 10, so each of these replies must still say
    // that the search is running.
    for (const double at : {10.0, 10.5, 11.0, 11.5, 11.99}) {
        const auto reply = results(id, at);
        ASSERT_EQ(code(reply), 0) << at;
        EXPECT_TRUE(yyjson_is_false(yyjson_obj_get(data(reply), "finished"))) << at;
        const std::size_t now = items(reply).size();
        // Results may only be added while the search runs; a list that shrinks between two looks
        // fails.
        EXPECT_GE(now, seen) << at;
        seen = now;
    }
    const auto done = results(id, 12);
    EXPECT_TRUE(yyjson_is_true(yyjson_obj_get(data(done), "finished")));
    const auto all = items(done);
    // At exactly two seconds the search is finished, and at least one result had not arrived yet
    // 0.01 seconds earlier.
    EXPECT_GT(all.size(), seen);
    EXPECT_EQ(member_int(data(done), "total"), static_cast<std::int64_t>(all.size()));
    for (yyjson_val* item : all) {
        EXPECT_EQ(enabled.count(member_text(item, "module_id")), 1u);
        // rfind with position 0 looks at the start of the string only, so a result of 0 means that
        // the title begins with the keyword.
        EXPECT_EQ(member_text(item, "title").rfind("ubuntu ", 0), 0u);
        EXPECT_EQ(member_text(item, "dlurl").rfind("magnet:?xt=urn:btih:", 0), 0u);
        EXPECT_EQ(member_text(item, "date").size(), 19u);
        for (const char* key : {"module_title", "page"}) {
            EXPECT_NE(member_text(item, key), "(none)") << key;
        }
        for (const char* key : {"size", "seeds", "leechs", "id"}) {
            EXPECT_TRUE(yyjson_is_int(yyjson_obj_get(item, key))) << key;
        }
    }
    // Another search for the keyword finds the same; another keyword, others; every engine
    // when asked for all.
    const std::string again = start_search("ubuntu", "enabled", 20);
    // Both lists are read after their two seconds are over, since a list read too early would be
    // shorter for that reason alone.
    EXPECT_EQ(lines(results(again, 25)), lines(done));
    EXPECT_NE(lines(results(start_search("debian", "enabled", 30), 35)), lines(done));
    std::set<std::string> every;
    // Kept in a variable because the items of the loop point into this reply.
    const auto from_all = results(start_search("ubuntu", "all", 40), 45);
    for (yyjson_val* item : items(from_all)) {
        every.insert(member_text(item, "module_id"));
    }
    // "all" also asks the engine that is switched off.
    EXPECT_EQ(every.size(), 3u);
}

TEST_F(SimSearch, ListsSortAndPageAndCleanForgetsTheSearch) {
    const std::string id = start_search("big buck bunny", "enabled", 0);
    const Params by_seeds{{"sort_by", "seeds"}, {"sort_direction", "desc"}};
    const auto sorted = results(id, 5, by_seeds);
    const auto all = items(sorted);
    // The page checked below takes the entries at 2, 3 and 4, and iterators past the end of a
    // shorter list would be undefined behaviour.
    ASSERT_GE(all.size(), 8u);
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_GE(member_int(all[i - 1], "seeds"), member_int(all[i], "seeds"));
    }
    Params page = by_seeds;
    page.insert_or_assign("offset", "2");
    page.insert_or_assign("limit", "3");
    page.emplace("method", "list");
    page.emplace("taskid", id);
    const auto paged = search(page, 5);
    ASSERT_EQ(items(paged).size(), 3u);
    EXPECT_EQ(member_int(data(paged), "offset"), 2);
    // The total counts all results, not the three on this page, so a client can tell how many
    // pages there are.
    EXPECT_EQ(member_int(data(paged), "total"), static_cast<std::int64_t>(all.size()));
    const auto whole = lines(sorted);
    // Offset 2 and limit 3 give the entries at 2, 3 and 4; begin() + 5 is the first one left out.
    // Results with equal seeds must also keep the same order from one request to the next, or the
    // page would not match.
    EXPECT_EQ(lines(paged), std::vector<std::string>(whole.begin() + 2, whole.begin() + 5));

    // The download links are what the task API takes.
    const auto created = send("/webapi/DownloadStation/task.cgi",
                              {{"api", "SYNO.DownloadStation.Task"},
                               {"version", "1"},
                               {"method", "create"},
                               {"uri", member_text(all[0], "dlurl")}},
                              {}, 5);
    ASSERT_EQ(code(created), 0);
    const Task* task = find_task(*state_, text(created, "/data/task_id/0"));
    ASSERT_NE(task, nullptr);
    // The task was created from the link alone, so the link has to carry the title that the search
    // showed.
    EXPECT_EQ(task->title, member_text(all[0], "title"));
    EXPECT_EQ(task->type, "bt");

    // Every refusal of the search API has the code 501. The cases that name `id` use a search that
    // still exists, so what is refused is the sort or the offset; that is why the clean below has
    // to come after them.
    const struct {
        Params fields;
        int code;
    } refused[] = {
        {{{"method", "start"}}, 501},
        {{{"method", "start"}, {"keyword", " "}}, 501},
        {{{"method", "start"}, {"keyword", "x"}, {"module", "nowhere"}}, 501},
        {{{"method", "list"}, {"taskid", id}, {"sort_by", "colour"}}, 501},
        {{{"method", "list"}, {"taskid", id}, {"sort_direction", "up"}}, 501},
        {{{"method", "list"}, {"taskid", id}, {"offset", "-1"}}, 501},
        {{{"method", "list"}, {"taskid", "search999"}}, 501},
        {{{"method", "clean"}}, 501},
    };
    for (const auto& c : refused) {
        std::string described;
        for (const auto& [name, value] : c.fields) described += name + "=" + value + " ";
        EXPECT_EQ(code(search(c.fields, 5)), c.code) << described;
    }
    ASSERT_EQ(code(search({{"method", "clean"}, {"taskid", id}}, 5)), 0);
    EXPECT_EQ(code(results(id, 6)), 501);
    // Cleaning a search that is already gone is an error, not a silent success.
    EXPECT_EQ(code(search({{"method", "clean"}, {"taskid", id}}, 6)), 501);
}

TEST_F(SimSearch, RssSitesRefreshForAMomentAndListTheirItems) {
    const auto rss = [&](const char* api, const char* path, Params fields, double seconds) {
        fields.emplace("api", api);
        fields.emplace("version", "1");
        return send(path, fields, {}, seconds);
    };
    const auto sites = [&](double seconds) {
        return rss("SYNO.DownloadStation.RSS.Site", "/webapi/DownloadStation/RSSsite.cgi",
                   {{"method", "list"}, {"offset", "0"}, {"limit", "-1"}}, seconds);
    };
    const auto refresh = [&](const std::string& id, double seconds) {
        return code(rss("SYNO.DownloadStation.RSS.Site", "/webapi/DownloadStation/RSSsite.cgi",
                        {{"method", "refresh"}, {"id", id}}, seconds));
    };
    // Read at second 100, long after the refreshes below have ended.
    const auto feeds = [&](const std::string& id) {
        return rss("SYNO.DownloadStation.RSS.Feed", "/webapi/DownloadStation/RSSfeed.cgi",
                   {{"method", "list"}, {"id", id}, {"offset", "0"}, {"limit", "-1"}}, 100);
    };
    // Returns whether one site is updating and when it was last updated. Both are copied out, so
    // the reply may be dropped on return. The index counts from 0 while the ids count from 1:
    // index 0 is site "1".
    const auto site = [&](double seconds, std::size_t index) {
        auto reply = sites(seconds);
        EXPECT_EQ(member_int(data(reply), "total"), 2);
        yyjson_val* entry = yyjson_arr_get(yyjson_obj_get(data(reply), "sites"), index);
        return std::pair{yyjson_is_true(yyjson_obj_get(entry, "is_updating")),
                         member_int(entry, "last_update")};
    };
    const auto [updating, last] = site(0, 0);
    EXPECT_FALSE(updating);
    // Before any refresh the last update lies before the start of the simulation.
    EXPECT_LT(last, kEpoch);
    ASSERT_EQ(refresh("1", 10), 0);
    // One second into the refresh: the site is still updating, and its time is already that of the
    // request.
    EXPECT_EQ(site(11, 0), std::pair(true, kEpoch + 10));
    // The other site is untouched. `last` was read from the first site, so this also says that
    // both start with the same time.
    EXPECT_EQ(site(11, 1), std::pair(false, last));
    EXPECT_EQ(site(13, 0), std::pair(false, kEpoch + 10));
    ASSERT_EQ(refresh("all", 20), 0);
    EXPECT_EQ(site(20, 1), std::pair(true, kEpoch + 20));
    // "1,3" mixes a known site with an unknown one and is refused as a whole.
    for (const char* unknown : {"3", "", "one", "1,3"}) EXPECT_EQ(refresh(unknown, 30), 101);

    // One site links to torrents, the other to plain downloads; the task API takes both.
    const std::pair<const char*, const char*> kinds[] = {{"1", "bt"}, {"2", "http"}};
    for (const auto& [id, type] : kinds) {
        const auto reply = feeds(id);
        ASSERT_EQ(code(reply), 0) << id;
        yyjson_val* list = yyjson_obj_get(data(reply), "feeds");
        ASSERT_GT(yyjson_arr_size(list), 2u);
        EXPECT_EQ(member_int(data(reply), "total"),
                  static_cast<std::int64_t>(yyjson_arr_size(list)));
        yyjson_val* first = yyjson_arr_get_first(list);
        for (const char* key : {"title", "external_link"}) {
            EXPECT_NE(member_text(first, key), "(none)") << key;
        }
        EXPECT_TRUE(yyjson_is_int(yyjson_obj_get(first, "size")));
        EXPECT_TRUE(yyjson_is_int(yyjson_obj_get(first, "time")));
        const auto created = send("/webapi/DownloadStation/task.cgi",
                                  {{"api", "SYNO.DownloadStation.Task"},
                                   {"version", "1"},
                                   {"method", "create"},
                                   {"uri", member_text(first, "download_uri")}},
                                  {}, 100);
        ASSERT_EQ(code(created), 0) << id;
        // The type follows from the link alone, as the call that creates the task names none.
        EXPECT_EQ(find_task(*state_, text(created, "/data/task_id/0"))->type, type);
    }
    EXPECT_EQ(code(feeds("9")), 101);
}

// The flag is set before the work starts, with the largest number of tasks the settings allow. The
// state still comes back, only with few tasks in it.
TEST(SimCore, MakingManyTasksStopsWhenCancelled) {
    Settings settings;
    settings.initial_tasks = kMaxInitialTasks;
    const std::atomic<bool> cancel{true};
    const State state = make_state(settings, at_seconds(0), kEpoch, &cancel);
    // A bound and not zero: some tasks may be made before the flag is looked at, but fewer than
    // 1024.
    EXPECT_LT(state.tasks.size(), 1024u);
    settings.initial_tasks = kMaxInitialTasks + 1;
    // The limit itself is accepted and one more is refused, so both sides of the edge are covered.
    EXPECT_TRUE(settings_problem(settings).has_value());
    settings.initial_tasks = kMaxInitialTasks;
    EXPECT_FALSE(settings_problem(settings).has_value());
}

TEST(SimChaos, TheRateSetsTheShareAndTheSeedRepeatsTheKinds) {
    // Each call builds a fresh state, so the draws start over from the seed; drawing from one
    // shared state would continue its sequence, and equal seeds would not repeat.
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
        // An even split of 2000 draws over the four kinds would be 500 each. More than 400 leaves
        // room for chance but catches a kind that is rare or missing.
        EXPECT_GT(count(all, how), 400) << misbehaviour_name(how);
    }
    EXPECT_EQ(count(draws(0, 7), Misbehaviour::none), 2000);
    const auto some = draws(0.25, 7);
    // A rate of 0.25 over 2000 draws should give about 500 misbehaving replies; 400 to 600 are
    // accepted.
    EXPECT_NEAR(static_cast<double>(2000 - count(some, Misbehaviour::none)), 500, 100);
    EXPECT_EQ(draws(0.25, 7), some);
    EXPECT_NE(draws(0.25, 8), some);
}

TEST(TorrentMeta, ReadsTheNameAndSizeAndRefusesMalformedInput) {
    // Lists nested 40 deep are refused while 10 deep are read, so the reader's depth limit lies
    // somewhere between. Both are well formed and sit under a key the reader has no use for, so
    // depth is the only difference.
    const std::string deep = std::string(40, 'l') + std::string(40, 'e');
    const std::string shallow = std::string(10, 'l') + std::string(10, 'e');
    // Sizes of several files add up, 2 + 3 = 5 for "dir", and an info without a length counts as
    // 0. Refused are a missing name, a cut-off end, a string longer than the data left, a negative
    // or malformed number, and an info or outermost value that is no dictionary.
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
        // There is nothing to compare for refused input; its size in the table is only a filler.
        if (!meta) continue;
        EXPECT_EQ(meta->name, *c.name) << c.bytes;
        EXPECT_EQ(meta->size, c.size) << c.bytes;
    }
}

TEST(TorrentMeta, ReadsTheFilesAndTrackersAsTheTorrentListsThem) {
    using Files = std::vector<std::pair<std::string, std::int64_t>>;
    // Trackers come in the order first seen, without repeats: announce u:1, then the groups [u:2]
    // and [u:1, u:3], give u:1, u:2, u:3. A single file is listed under the torrent's name, and
    // path parts are joined, so x and y become x/y.
    const struct {
        std::string bytes;
        Files files;
        std::vector<std::string> trackers;
    } cases[] = {
        {"d4:infod6:lengthi5e4:name1:aee", {{"a", 5}}, {}},
        {"d8:announce3:u:14:infod6:lengthi5e4:name1:aee", {{"a", 5}}, {"u:1"}},
        {"d8:announce3:u:113:announce-listll3:u:2el3:u:13:u:3ee4:infod4:name1:a6:lengthi0eee",
         {{"a", 0}},
         {"u:1", "u:2", "u:3"}},
        {"d4:infod5:filesld6:lengthi2e4:pathl1:x1:yeed6:lengthi3e4:pathl1:zeee4:name1:dee",
         {{"x/y", 2}, {"z", 3}},
         {}},
        // A name in a legacy encoding stays as its bytes.
        {"d4:infod5:filesld6:lengthi1e4:pathl4:caf\xe9"
         "eee4:name2:\xff\xfe"
         "ee",
         {{"caf\xe9", 1}},
         {}},
    };
    for (const auto& c : cases) {
        const auto meta = read_torrent_meta(c.bytes);
        ASSERT_TRUE(meta.has_value()) << c.bytes;
        Files files;
        for (const auto& file : meta->files) files.emplace_back(file.path, file.size);
        EXPECT_EQ(files, c.files) << c.bytes;
        EXPECT_EQ(meta->trackers, c.trackers) << c.bytes;
    }
    // The first has an announce-list that holds a string directly, where a list of lists is
    // expected. The second has a number among its path parts, and its file has no length. Both are
    // refused as a whole instead of being read without the bad part.
    for (const std::string bad : {"d13:announce-listl3:u:1e4:infod4:name1:aee",
                                  "d4:infod5:filesld4:pathl1:xi1eeee4:name1:aee"}) {
        EXPECT_FALSE(read_torrent_meta(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace synods_sim
