// The simulated Download Station's state: tasks, sessions, settings, folders, time.
#include "sim_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "rss.h"

namespace synods_sim {
namespace {

constexpr int kInvalidTaskAction = 405;
// A planted failure reports a broken link; 408 is the code the task API uses for it.
constexpr int kBrokenLinkCode = 408;
constexpr std::int64_t kMiB = 1024 * 1024;

// Subfolders that the well-known shares start with, so that browsing has something to show.
constexpr std::pair<std::string_view, std::string_view> kDefaultFolders[] = {
    {"downloads", "incomplete"}, {"downloads", "torrents"},
    {"video", "movies"},         {"video", "tv"},
    {"music", "albums"},         {"music", "podcasts"},
    {"home", "documents"},       {"home", "photos"},
};

// Inclusive, and the same for a seed on every standard library (unlike the distributions).
std::int64_t draw(std::mt19937_64& rng, std::int64_t low, std::int64_t high) {
    // Adding 1 makes `high` itself possible: 1 to 3 has a span of 3, so the remainders 0 to 2 give
    // 1 to 3. `high` must not be below `low`.
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<std::int64_t>(rng() % span);
}

// The statuses that pause_task accepts. A waiting task counts here but not in is_transferring, as
// it moves no data yet.
bool is_active(Status status) {
    return status == Status::waiting || status == Status::downloading || status == Status::seeding;
}

bool is_transferring(Status status) {
    return status == Status::downloading || status == Status::seeding;
}

void add_folder(State& state, std::string_view path) {
    // Parents first, so that "video/tv/news" makes "/video/tv" too.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        // The path comes without a leading slash and is stored with one: "video/tv/news" adds
        // "/video", "/video/tv" and, after the loop, "/video/tv/news". Folders already there are
        // left as they are.
        state.folders.emplace("/" + std::string(path.substr(0, slash)));
    }
    state.folders.emplace("/" + std::string(path));
}

bool valid_folder_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    return path.find("//") == std::string_view::npos;
}

// Without a limit, or under it, every task keeps its own speed; over it, all slow down alike.
double limit_factor(std::int64_t limit_kb, double total) {
    // The limit is in KB/s and the rates are in bytes: a limit of 1000 is 1,024,000 bytes, so
    // tasks that add up to 2,048,000 get a factor of 0.5. Zero or less means no limit.
    const double limit = static_cast<double>(limit_kb) * 1024.0;
    return limit_kb <= 0 || total <= limit ? 1.0 : limit / total;
}

// Adds up the unlimited rates of the BitTorrent tasks and stores one factor for each direction.
// The sums depend on task statuses and on the configured limits, so code that changes either has
// to call this again, or speeds stay at the old share.
void refresh_limits(State& state) {
    double down = 0;
    double up = 0;
    for (const auto& [number, task] : state.tasks) {
        if (task.type != "bt") continue;
        if (task.status == Status::downloading) down += static_cast<double>(task.rate_down);
        // Downloading tasks upload too, so they share the upload limit with the seeding ones.
        if (is_transferring(task.status)) up += static_cast<double>(task.rate_up);
    }
    state.bt_down_factor = limit_factor(state.config.bt_max_download, down);
    state.bt_up_factor = limit_factor(state.config.bt_max_upload, up);
}

double down_rate(const State& state, const Task& task) {
    // The limits are BitTorrent settings, so HTTP downloads run at their own speed.
    const double factor = task.type == "bt" ? state.bt_down_factor : 1.0;
    return static_cast<double>(task.rate_down) * factor;
}

double up_rate(const State& state, const Task& task) {
    // Needs no test of the type, because insert_task sets an upload rate for "bt" tasks alone.
    return static_cast<double>(task.rate_up) * state.bt_up_factor;
}

// How long `rate` takes to cover `distance`; forever when it does not move.
double time_to_cover(double distance, double rate) {
    return rate > 0 ? distance / rate : std::numeric_limits<double>::infinity();
}

// One task's part of an advance: `left` simulated seconds still to spend, `at` the simulated
// time reached so far.
struct Step {
    // The state is read-only here: one task's step cannot alter the clock or the limit factors
    // that the other tasks' steps also use.
    const State& state;
    Task& task;
    double left;
    double at;

    // Uses the time reached inside the step, so a task that completes halfway through a long
    // advance is dated then and not at its end.
    std::int64_t stamp() const { return state.start_epoch + static_cast<std::int64_t>(at); }
    void spend(double seconds) {
        left -= seconds;
        at += seconds;
    }
};

void complete_download(Step& step) {
    Task& task = step.task;
    // Set outright, since adding rate times seconds in floating point may end slightly off the
    // size.
    task.downloaded = static_cast<double>(task.size);
    task.completed_time = step.stamp();
    task.status = task.type == "bt" ? Status::seeding : Status::finished;
}

// Each phase spends what it needs of the step and tells whether the task has moved on to a
// phase that can use the rest.
bool step_waiting(Step& step) {
    Task& task = step.task;
    // The wait outlasts the step, so the whole step goes into it and the task stays waiting.
    if (task.wait_left > step.left) {
        task.wait_left -= step.left;
        return false;
    }
    step.spend(task.wait_left);
    task.wait_left = 0;
    // Zero stands for not started yet. A task that was paused and resumed keeps its first start
    // time.
    if (task.started_time == 0) task.started_time = step.stamp();
    // A task paused while seeding already has all its data. When resumed it comes through here and
    // goes back to seeding without downloading again.
    if (task.downloaded >= static_cast<double>(task.size)) {
        complete_download(step);
    } else {
        task.status = Status::downloading;
    }
    return true;
}

bool step_downloading(Step& step) {
    Task& task = step.task;
    // A negative fail_at means no planted failure, so the goal is the full size; otherwise the
    // download runs just as far as the failure point.
    const double goal = task.fail_at >= 0 ? task.fail_at : static_cast<double>(task.size);
    const double need = time_to_cover(goal - task.downloaded, down_rate(step.state, task));
    // Takes the shorter of the time left and the time needed. With 10 seconds left and 4 needed it
    // spends 4, and step_task gives the other 6 to seeding.
    const double used = std::min(step.left, need);
    task.downloaded += down_rate(step.state, task) * used;
    if (task.type == "bt") task.uploaded += up_rate(step.state, task) * used;
    step.spend(used);
    // The step ran out before the goal, so the task is still downloading.
    if (used < need) return false;
    if (task.fail_at < 0) {
        complete_download(step);
        return true;
    }
    // Made exact for the same reason as in complete_download. The error status then stops
    // step_task, so the rest of the step goes unused.
    task.downloaded = task.fail_at;
    task.status = Status::error;
    task.error_code = kBrokenLinkCode;
    return false;
}

// Seeding ends at a ratio of 1, as with the NAS's default seeding rule.
bool step_seeding(Step& step) {
    Task& task = step.task;
    const double need =
        time_to_cover(static_cast<double>(task.size) - task.uploaded, up_rate(step.state, task));
    // The time needed can be negative, because uploading begins during the download and may pass
    // the size before it ends. Clamped to zero, seeding then finishes at once, with no upload
    // taken back.
    const double used = std::min(step.left, std::max(need, 0.0));
    task.uploaded += up_rate(step.state, task) * used;
    step.spend(used);
    if (used >= need) task.status = Status::finished;
    return false;
}

// A task moves through waiting, downloading and (BitTorrent) seeding to finished; one step
// may cross several of them.
void step_task(const State& state, Task& task, double dt) {
    // Starts from the clock as it was before this advance, so advance must move sim_seconds after
    // the tasks have been stepped.
    Step step{state, task, dt, state.sim_seconds};
    bool moving = true;
    // Goes round once for each phase crossed, and stops when the time is used up or a phase
    // reports that it cannot use the rest.
    while (moving && step.left > 0) {
        switch (task.status) {
            // A closed schedule window keeps waiting tasks where they are.
            case Status::waiting:
                moving = !state.config.schedule_enabled && step_waiting(step);
                break;
            case Status::downloading: moving = step_downloading(step); break;
            case Status::seeding: moving = step_seeding(step); break;
            default: moving = false;
        }
    }
}

// Common to synthetic, planted and added tasks. It draws from state.rng in a fixed order, so a new
// or moved draw changes the tasks that follow for the same seed. The reference returned is to the
// task as stored in the state.
Task& insert_task(State& state, NewTask spec) {
    Task task;
    // Numbers go up and are not handed out again after a delete, so an old id cannot come to mean
    // a newer task.
    task.number = state.next_number++;
    task.id = "dbid_" + std::to_string(task.number);
    task.type = std::move(spec.type);
    task.title = std::move(spec.title);
    task.uri = std::move(spec.uri);
    task.destination = std::move(spec.destination);
    task.username = std::move(spec.username);
    task.described = spec.described;
    task.files = std::move(spec.files);
    task.trackers = std::move(spec.trackers);
    // A missing, zero or negative size is replaced by one from 1 MiB to 4 GiB. A given size skips
    // this draw, so the draws after it differ as well.
    task.size = spec.size.value_or(0) > 0 ? *spec.size : draw(state.rng, kMiB, 4096 * kMiB);
    // Downloads take half a minute to ten simulated minutes, so a fast tick ends them soon.
    task.rate_down = std::max<std::int64_t>(1, task.size / draw(state.rng, 30, 600));
    if (task.type == "bt") {
        // At least 1 byte a second: a size of 50 over 60 seconds would divide to 0, and a task
        // with no upload rate would seed forever.
        task.rate_up = std::max<std::int64_t>(1, task.size / draw(state.rng, 60, 1200));
        task.total_peers = static_cast<int>(draw(state.rng, 5, 300));
        // Drawn within the total, so that seeders and leechers together do not exceed it: of 5
        // peers, 5 seeders leave 0 leechers.
        task.seeders = static_cast<int>(draw(state.rng, 1, std::min(40, task.total_peers)));
        task.leechers =
            static_cast<int>(draw(state.rng, 0, std::min(20, task.total_peers - task.seeders)));
    }
    task.wait_left = static_cast<double>(draw(state.rng, 1, 3));
    task.create_time = sim_epoch(state);
    const std::int64_t number = task.number;
    return state.tasks.emplace(number, std::move(task)).first->second;
}

// Gives a synthetic task a past: a status drawn at random, and counters and times that fit it.
void place_in_history(State& state, Task& task) {
    // Created between a minute and 30 days before the run's start, and started within the first
    // half of that time, so neither date lies in the future.
    const std::int64_t age = draw(state.rng, 60, 30 * 86400);
    const double size = static_cast<double>(task.size);
    // From 0.001 to 0.999, so a partly done task is neither empty nor complete.
    const double part = static_cast<double>(draw(state.rng, 1, 999)) / 1000.0;
    task.create_time = state.start_epoch - age;
    task.started_time = task.create_time + draw(state.rng, 0, age / 2);
    const std::int64_t download_seconds = task.size / task.rate_down;
    const auto complete = [&] {
        task.downloaded = size;
        // Capped at the run's start: a download that would have taken longer than the task's age
        // still has its completion in the past.
        task.completed_time = std::min(state.start_epoch, task.started_time + download_seconds);
    };
    // Out of 100: 40 downloading, 15 waiting, 15 paused, 25 with all data and 5 failed.
    const std::int64_t pick = draw(state.rng, 0, 99);
    if (pick < 40) {
        task.status = Status::downloading;
        task.downloaded = size * part;
        // Squared so that the upload trails the download: at a part of 0.5, half is downloaded and
        // a quarter uploaded.
        if (task.type == "bt") task.uploaded = size * part * part;
    } else if (pick < 55) {
        task.status = Status::waiting;
        // Clears the start time set above, so that step_waiting stamps the real one.
        task.started_time = 0;
        task.wait_left = static_cast<double>(draw(state.rng, 1, 30));
    } else if (pick < 70) {
        task.status = Status::paused;
        task.downloaded = size * part;
    } else if (pick < 95) {
        complete();
        // BitTorrent tasks with picks 70 to 79 are still seeding; those from 80 to 94, and HTTP
        // tasks with all their data, are finished.
        task.status = task.type == "bt" && pick < 80 ? Status::seeding : Status::finished;
        // A seeding task stays below a ratio of 1, as step_seeding would end it there; a finished
        // one has reached it.
        if (task.type == "bt") task.uploaded = size * (task.status == Status::seeding ? part : 1);
    } else {
        task.status = Status::error;
        task.downloaded = size * part;
        task.error_code = kBrokenLinkCode;
    }
}

constexpr std::string_view kTokenAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kHexAlphabet = "0123456789abcdef";

std::string random_token(std::mt19937_64& rng, std::string_view alphabet, std::size_t length) {
    std::string token(length, ' ');
    for (char& c : token) {
        c = alphabet[static_cast<std::size_t>(draw(rng, 0, alphabet.size() - 1))];
    }
    return token;
}

void add_synthetic_task(State& state, int index) {
    static constexpr std::string_view kStems[] = {
        "debian-live",       "big-buck-bunny",     "sintel",         "tears-of-steel",
        "elephants-dream",   "osm-planet-extract", "lecture-series", "podcast-archive",
        "concert-recording", "photo-backup",
    };
    static constexpr std::string_view kExtensions[] = {".iso", ".mkv", ".mp4", ".tar.xz", ".flac"};
    NewTask spec;
    // Seven in ten are BitTorrent. This and the draws below share one generator, so their order is
    // part of what a seed stands for.
    spec.type = draw(state.rng, 0, 9) < 7 ? "bt" : "http";
    const auto stem = kStems[draw(state.rng, 0, std::size(kStems) - 1)];
    const auto extension = kExtensions[draw(state.rng, 0, std::size(kExtensions) - 1)];
    // The index keeps titles apart when stem and extension repeat: index 0 may give
    // "sintel-1.mkv".
    spec.title = std::string(stem) + "-" + std::to_string(index + 1) + std::string(extension);
    spec.uri = spec.type == "bt"
                   ? "magnet:?xt=urn:btih:" + random_token(state.rng, kHexAlphabet, 40) +
                         "&dn=" + spec.title
                   : "https://downloads.example.com/" + spec.title;
    const auto& shares = state.settings.shares;
    spec.destination = shares[static_cast<std::size_t>(draw(state.rng, 0, shares.size() - 1))];
    spec.username = state.settings.account;
    // insert_task comes first because the history is worked out from the size and rates it draws,
    // and replaces the creation time it sets.
    place_in_history(state, insert_task(state, std::move(spec)));
}

// "/video/tv/" becomes "video/tv", and text made of slashes alone becomes empty.
std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

// Returns the first problem found, or nothing. make_state does not repeat these checks, yet it
// takes the first share and draws among the shares, so it needs settings that pass.
std::optional<std::string> settings_problem(const Settings& settings) {
    if (settings.shares.empty()) return "at least one share is needed";
    for (const auto& share : settings.shares) {
        if (share.empty() || share.find('/') != std::string::npos) {
            return "a share is one folder name: \"" + share + "\"";
        }
    }
    for (const auto& folder : settings.folders) {
        // Without a slash, find gives npos and the whole text is taken as the share, so naming a
        // share itself as a folder is accepted.
        const auto share = folder.substr(0, folder.find('/'));
        const bool known = std::find(settings.shares.begin(), settings.shares.end(), share) !=
                           settings.shares.end();
        if (!valid_folder_path(folder) || !known) {
            return "a folder is a path below a share, like video/tv: \"" + folder + "\"";
        }
    }
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too. The chaos rate and the session time-to-live are tested the same way.
    if (!(settings.tick_ms > 0)) return "the tick must be longer than 0 ms";
    if (settings.initial_tasks < 0) return "the number of tasks cannot be negative";
    if (settings.initial_tasks > kMaxInitialTasks) {
        return "the number of tasks is at most " + std::to_string(kMaxInitialTasks);
    }
    if (settings.fail_every < 0) return "fail-every cannot be negative";
    if (!(settings.chaos_rate >= 0 && settings.chaos_rate <= 1)) {
        return "the chaos rate is a share between 0 and 1";
    }
    if (settings.firmware < 5 || settings.firmware > 7) return "the firmware is 5, 6 or 7";
    if (!(settings.session_ttl >= 0)) return "the session time-to-live cannot be negative";
    return std::nullopt;
}

std::string_view status_word(Status status) {
    switch (status) {
        case Status::waiting: return "waiting";
        case Status::downloading: return "downloading";
        case Status::paused: return "paused";
        case Status::seeding: return "seeding";
        case Status::finished: return "finished";
        case Status::error: return "error";
    }
    return "error";
}

State make_state(const Settings& settings, Clock::time_point now, std::int64_t epoch,
                 const std::atomic<bool>* cancel) {
    State state;
    state.settings = settings;
    // Tasks, ids and chaos each have their own generator, all derived from the seed, so that
    // opening a session does not shift the draws that decide the next task.
    state.rng.seed(settings.seed);
    state.id_rng.seed(~settings.seed);
    state.chaos_rng.seed(settings.seed ^ 0x5deece66dULL);
    state.last_advance = now;
    state.start_epoch = epoch;
    for (const auto& share : settings.shares) {
        add_folder(state, share);
        for (const auto& [parent, child] : kDefaultFolders) {
            if (parent == share) add_folder(state, share + "/" + std::string(child));
        }
    }
    // The shares' own folders are in already; these come on top, with any parents they need.
    for (const auto& folder : settings.folders) add_folder(state, folder);
    const bool has_downloads = state.folders.count("/downloads") > 0;
    state.config.default_destination = has_downloads ? "downloads" : settings.shares.front();
    for (int i = 0; i < settings.initial_tasks; ++i) {
        // A stop signal must not wait for a million tasks to be made.
        if (cancel && i % 1024 == 0 && cancel->load()) return state;
        add_synthetic_task(state, i);
    }
    for (const auto& title : settings.planted_titles) {
        NewTask spec;
        spec.type = "http";
        spec.title = title;
        // Uses the number that insert_task is about to give out, so the link of dbid_7 ends in
        // "planted-7".
        spec.uri = "https://downloads.example.com/planted-" + std::to_string(state.next_number);
        spec.destination = state.config.default_destination;
        spec.username = settings.account;
        // Goes past add_task, so planted tasks do not count towards fail_every and get no failure
        // point. They start out new, without a drawn history.
        insert_task(state, std::move(spec));
    }
    state.rss_sites = initial_rss_sites(state.start_epoch);
    refresh_limits(state);
    return state;
}

void advance(State& state, Clock::time_point now) {
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(now - state.last_advance).count();
    // A time at or before the last advance changes nothing, so the simulated clock does not run
    // backwards.
    if (elapsed_ms <= 0) return;
    state.last_advance = now;
    // tick_ms is the real time that one simulated second takes: at 10 ms, a pause of 250 ms
    // advances the run by 25 simulated seconds.
    const double dt = elapsed_ms / state.settings.tick_ms;
    // The factors then hold for the whole step: bandwidth that a task frees midway reaches the
    // others at the next advance.
    refresh_limits(state);
    for (auto& [number, task] : state.tasks) step_task(state, task, dt);
    state.sim_seconds += dt;
    // Tasks that started or stopped change what the limits leave to the others.
    refresh_limits(state);
}

std::int64_t sim_epoch(const State& state) {
    return state.start_epoch + static_cast<std::int64_t>(state.sim_seconds);
}

Task& add_task(State& state, NewTask spec) {
    // Counted before the test below, so with fail_every at 3 the third, sixth and ninth tasks
    // added fail.
    ++state.added_count;
    const auto& settings = state.settings;
    const bool fails =
        (settings.fail_every > 0 && state.added_count % settings.fail_every == 0) ||
        (!settings.fail_match.empty() && spec.uri.find(settings.fail_match) != std::string::npos);
    // The spec is moved from here, so the test on its link has to come first.
    Task& task = insert_task(state, std::move(spec));
    // It fails once half its whole bytes are in.
    const std::int64_t half = task.size / 2;
    // insert_task may have drawn the size, so the failure point can be worked out only now. For
    // 1001 bytes it is 500.
    if (fails) task.fail_at = static_cast<double>(half);
    refresh_limits(state);
    return task;
}

void set_config(State& state, ServerConfig config) {
    // The new limits show in the reported speeds at once, without waiting for the next advance.
    state.config = std::move(config);
    refresh_limits(state);
}

Task* find_task(State& state, std::string_view id) {
    constexpr std::string_view kPrefix = "dbid_";
    // substr shortens itself to the text there is, so an id shorter than the prefix fails the
    // comparison instead of throwing.
    if (id.substr(0, kPrefix.size()) != kPrefix) return nullptr;
    const std::string_view digits = id.substr(kPrefix.size());
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Refuses an empty number, one too large for 64 bits, and trailing characters.
    if (error != std::errc() || end != digits.data() + digits.size()) return nullptr;
    const auto found = state.tasks.find(number);
    // The number alone would let "dbid_01" or "dbid_1x" name dbid_1.
    if (found == state.tasks.end() || found->second.id != id) return nullptr;
    return &found->second;
}

int pause_task(State& state, Task& task) {
    // Paused, finished and failed tasks are refused with the error code and left untouched.
    if (!is_active(task.status)) return kInvalidTaskAction;
    task.status = Status::paused;
    refresh_limits(state);
    return 0;
}

// Resuming a failed task retries it, as the NAS's resume does; the failure does not return.
int resume_task(State& state, Task& task) {
    if (task.status != Status::paused && task.status != Status::error) return kInvalidTaskAction;
    // Without clearing the failure point, a retried task would stop there again. Its downloaded
    // bytes are kept, so it carries on from where it was.
    task.fail_at = -1;
    task.error_code = 0;
    // Goes through waiting for one simulated second, so an enabled schedule holds it back too, and
    // step_waiting picks downloading or seeding.
    task.status = Status::waiting;
    task.wait_left = 1;
    refresh_limits(state);
    return 0;
}

int delete_task(State& state, Task& task) {
    // The caller's reference is dead after this line, so nothing may read the task from here on.
    state.tasks.erase(task.number);
    refresh_limits(state);
    return 0;
}

std::int64_t speed_download(const State& state, const Task& task) {
    if (task.status != Status::downloading) return 0;
    // Reports the speed after the limits, the same rate that step_downloading applies.
    return std::llround(down_rate(state, task));
}

std::int64_t speed_upload(const State& state, const Task& task) {
    if (!is_transferring(task.status)) return 0;
    return std::llround(up_rate(state, task));
}

int connected_seeders(const Task& task) {
    // Stored peer counts stay with the task and are merely hidden while it is not transferring, so
    // they return when it is resumed.
    return is_transferring(task.status) ? task.seeders : 0;
}

int connected_leechers(const Task& task) {
    return is_transferring(task.status) ? task.leechers : 0;
}

int total_peers(const Task& task) {
    return is_transferring(task.status) ? task.total_peers : 0;
}

std::optional<std::string> resolve_destination(const State& state, std::string_view destination) {
    const std::string_view path = trim_slashes(destination);
    // Where no folder called "personal" exists, that name stands for the default destination.
    if (path == "personal" && !folder_exists(state, "/personal")) {
        return state.config.default_destination;
    }
    const std::string_view share = path.substr(0, path.find('/'));
    // Only the share has to exist: "/video/new/" gives "video/new" even when there is no such
    // subfolder. An empty path or an unknown share gives nothing.
    if (share.empty() || !folder_exists(state, "/" + std::string(share))) return std::nullopt;
    return std::string(path);
}

bool folder_exists(const State& state, std::string_view path) {
    return state.folders.find(std::string(path)) != state.folders.end();
}

// Lists direct children only: "/video" gives "/video/tv" but not "/video/tv/news", and an empty
// path gives the shares. The views point into state.folders, so they last as long as those
// entries.
std::vector<std::string_view> subfolders(const State& state, std::string_view path) {
    // The trailing slash keeps out neighbours such as "/video-old", which merely begin with the
    // same letters.
    const std::string prefix = std::string(path) + "/";
    std::vector<std::string_view> found;
    for (auto it = state.folders.lower_bound(prefix);
         it != state.folders.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
        if (it->find('/', prefix.size()) == std::string::npos) found.emplace_back(*it);
    }
    return found;
}

IssuedSession open_session(State& state, const std::string& account, Clock::time_point now) {
    // Braces evaluate from left to right, so the session id takes its 32 draws before the second
    // token takes its 24.
    IssuedSession session{random_token(state.id_rng, kTokenAlphabet, 32),
                          random_token(state.id_rng, kTokenAlphabet, 24)};
    state.sessions[session.sid] = {account, now};
    return session;
}

void close_session(State& state, const std::string& sid) {
    state.sessions.erase(sid);
}

// Removes the sessions, whereas expire_all_sessions keeps them marked as expired, which lets a
// later request tell a timed-out session from an unknown one.
std::size_t close_all_sessions(State& state) {
    const std::size_t count = state.sessions.size();
    state.sessions.clear();
    return count;
}

std::size_t expire_all_sessions(State& state) {
    for (auto& [sid, session] : state.sessions) session.expired = true;
    // Counts every session held, including those that had expired earlier.
    return state.sessions.size();
}

std::size_t age_all_sessions(State& state, double seconds) {
    const auto idle =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Moves the last use into the past instead of marking anything expired, so whether a session
    // has timed out is still decided by comparing times.
    for (auto& [sid, session] : state.sessions) session.last_used -= idle;
    return state.sessions.size();
}

std::string trust_new_device(State& state) {
    // Drawn from the id generator, like the session tokens, so trusting a device leaves later
    // tasks unchanged.
    std::string device_id = random_token(state.id_rng, kTokenAlphabet, 24);
    state.trusted_devices.insert(device_id);
    return device_id;
}

bool is_trusted_device(const State& state, std::string_view device_id) {
    return state.trusted_devices.count(std::string(device_id)) > 0;
}

}  // namespace synods_sim
