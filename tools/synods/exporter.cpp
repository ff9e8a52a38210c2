// synods exporter: Prometheus metrics of one or more NASes on /metrics. Each NAS has a worker
// thread with a library session of its own, logged in at its first scrape and kept; a scrape
// asks each worker for one listing and the statistics, and scrapes that come while a query is
// in flight wait for that one instead of sending their own.
#include <fcntl.h>
#include <synods.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "format.h"
#include "http_serve.h"
#include "input.h"
#include "json_read.h"
#include "listing.h"
#include "services.h"
#include "stop_signals.h"

namespace synods_cli {
namespace {

using Clock = std::chrono::steady_clock;

// Owns copies of a task's texts, since the listing they come from dies at the end of the query
// while the snapshot lives on. samples_of() fills it by position, so the order of these fields is
// part of the contract: the six integers are of one type, and swapping two of them would still
// build and would export one count under another's name.
struct TaskSample {
    std::string id, title, status, type;
    std::int64_t size = 0, downloaded = 0, uploaded = 0, download_speed = 0, upload_speed = 0;
    std::int64_t peers = 0;
    double progress = 0, seed_ratio = 0;
};

// What one query of a NAS found.
struct Snapshot {
    // Set as the last step of a query. While it is false, the counts, speeds and tasks are not
    // exported, so a query that failed halfway shows no partial figures.
    bool up = false;
    std::string error;
    // Time the query took in the worker, a login included when one was needed.
    double seconds = 0;
    std::vector<std::pair<std::string, std::int64_t>> counts;  // per status
    std::int64_t download_speed = 0, upload_speed = 0;
    std::vector<TaskSample> tasks;
};

// A counter of the statistics as the NAS writes it: a number, or its digits as text.
std::int64_t counter(yyjson_val* object, const char* key) {
    // A missing member, or one of another type, counts as 0. In a text, strtoll takes the leading
    // digits and stops at the first other character.
    yyjson_val* value = yyjson_obj_get(object, key);
    if (yyjson_is_int(value)) return yyjson_get_sint(value);
    if (yyjson_is_real(value)) return static_cast<std::int64_t>(yyjson_get_real(value));
    if (yyjson_is_str(value)) return std::strtoll(yyjson_get_str(value), nullptr, 10);
    return 0;
}

// Every status word that `list --status` takes, 0 included, then any other the NAS reported.
std::vector<std::pair<std::string, std::int64_t>> status_counts(
    const std::vector<TaskSample>& tasks) {
    // Lower case on both sides, so tasks reported as "Downloading" and "downloading" add up to one
    // series with the value 2.
    std::map<std::string, std::int64_t> counted;
    for (const auto& task : tasks) ++counted[lower_case(task.status)];
    std::vector<std::pair<std::string, std::int64_t>> counts;
    for (const auto& word : status_words()) {
        // operator[] inserts a 0 for a word no task has, which keeps that series present at 0. The
        // erase then leaves in the map just the words that status_words() lacks, for the loop
        // below to append in alphabetical order.
        counts.emplace_back(word, counted[word]);
        counted.erase(word);
    }
    for (const auto& [word, count] : counted) counts.emplace_back(word, count);
    return counts;
}

// The tasks of a listing, each id once (the first record of it, as a lookup finds it): a
// series may appear only once in a scrape.
std::vector<TaskSample> samples_of(const Listing& listing) {
    std::vector<TaskSample> samples;
    // Views into the listing's own texts: the set must not outlive `listing`.
    std::set<std::string_view> seen;
    for (const TaskView& t : listing.tasks) {
        if (!seen.insert(t.id).second) continue;
        samples.push_back({std::string(t.id), std::string(t.title), std::string(t.status),
                           std::string(t.type), t.size_total, t.size_downloaded, t.size_uploaded,
                           t.speed_download, t.speed_upload, t.connected_peers, t.progress,
                           t.seed_ratio});
    }
    return samples;
}

// A library session of the calling thread's own, freed however the worker ends.
class OwnLibrarySession {
  public:
    // An id that is not positive means no session was made, and then nothing is selected here and
    // nothing is freed at the end.
    OwnLibrarySession() : id_(ds_session_new()) {
        if (id_ > 0) ds_session_use(id_);
    }
    ~OwnLibrarySession() {
        if (id_ > 0) ds_session_free(id_);
    }
    // A copy would free the same id a second time.
    OwnLibrarySession(const OwnLibrarySession&) = delete;
    OwnLibrarySession& operator=(const OwnLibrarySession&) = delete;

  private:
    int id_;
};

// One NAS and the worker that queries it.
class Target {
  public:
    // The thread starts inside this initializer list and reads the other members at once.
    // `settings` is kept by reference, so it has to outlive the target.
    Target(ExportedNas nas, const ExporterSettings& settings)
        : nas_(std::move(nas)), settings_(settings), thread_([this] { work(); }) {}
    // The join waits for a query in flight to end, since stop() wakes a worker that is waiting but
    // does not cut short one inside a library call.
    ~Target() {
        stop();
        thread_.join();
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    const std::string& label() const { return nas_.label; }

    // The query in flight, or a new one: its number, for wait().
    std::uint64_t request() {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Equal numbers mean the worker is idle, so a new query is numbered and the worker woken.
        // Otherwise a query is under way and its number is handed out again: with requested_ 5 and
        // finished_ 4, each caller gets 5 until that query is done.
        if (requested_ == finished_) {
            ++requested_;
            changed_.notify_all();
        }
        return requested_;
    }

    // What query `number` (or a later one) found; nothing when it has not come by `deadline`.
    std::shared_ptr<const Snapshot> wait(std::uint64_t number, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for the number rather than for a bare wake-up, because one condition variable
        // serves requests, results and stop alike. Stopping also ends the wait, so a scrape is not
        // held until its deadline by a worker that will not answer.
        changed_.wait_until(lock, deadline, [&] { return finished_ >= number || stopping_; });
        // The snapshot is shared and const: a caller can go on reading it without the lock while
        // the worker puts a newer one in last_.
        return finished_ >= number ? last_ : nullptr;
    }

    // Can be called more than once: run_exporter() calls it for each target, and the destructor
    // calls it again.
    void stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

  private:
    void work() {
        // Declared before `login`, so it is destroyed after it: the login ends while the library
        // session it was made in still exists.
        const OwnLibrarySession own;
        // Each exchange within the scrape's time.
        ds_set_timeout(std::min(settings_.scrape_timeout, 300));
        ds_set_deadline(settings_.scrape_timeout);
        // Lives across the rounds of the loop, so that one login serves many scrapes. query()
        // fills it and empties it.
        std::optional<NasLogin> login;
        while (true) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || requested_ > finished_; });
            // Checked before the request: a query asked for but not yet begun is dropped when the
            // exporter stops.
            if (stopping_) break;
            const std::uint64_t number = requested_;
            // The query runs unlocked. With the lock held, request(), stop() and the timed wait()
            // would all block for as long as the NAS takes.
            lock.unlock();
            auto snapshot = std::make_shared<Snapshot>(query(login));
            lock.lock();
            // Result and number change under one lock, so whoever sees finished_ reach its number
            // also finds the matching snapshot in last_.
            last_ = std::move(snapshot);
            finished_ = number;
            changed_.notify_all();
        }
    }

    // Turns a failure that is a std::exception into a snapshot with `up` false and the reason, so
    // that the worker survives it and can try again at the next request. Called by the worker
    // thread alone.
    Snapshot query(std::optional<NasLogin>& login) {
        const auto start = Clock::now();
        Snapshot snapshot;
        try {
            // Only on the first query, or after a lost session emptied it. A login that throws
            // leaves the optional empty, so the next query tries once more.
            if (!login) login.emplace(nas_.options, Lifetime::long_running);
            const Listing listing = fetch_tasks();
            const Doc stats = parse_json(checked(ds_stats()));
            // Counted from the samples, not from the raw listing, so an id listed twice counts
            // once in synods_tasks too.
            snapshot.tasks = samples_of(listing);
            snapshot.counts = status_counts(snapshot.tasks);
            yyjson_val* root = yyjson_doc_get_root(stats.get());
            snapshot.download_speed = counter(root, "speed_download");
            snapshot.upload_speed = counter(root, "speed_upload");
            snapshot.up = true;
        } catch (const std::exception& e) {
            snapshot.error = e.what();
            // Other failures keep the login, as the session is still good and a new login would be
            // needless.
            if (ds_is_connected() == 0) login.reset();  // log in again at the next scrape
        }
        snapshot.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!snapshot.up && settings_.verbose) {
            std::cerr << "synods exporter: " << terminal_safe(nas_.label) << ": "
                      << terminal_safe(snapshot.error) << '\n';
        }
        return snapshot;
    }

    ExportedNas nas_;
    // Not a copy: run_exporter()'s caller owns it.
    const ExporterSettings& settings_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The number of the newest query asked for. It runs at most one ahead of finished_, since
    // request() raises it only when the two are equal.
    std::uint64_t requested_ = 0;
    std::uint64_t finished_ = 0;
    bool stopping_ = false;
    std::shared_ptr<const Snapshot> last_;
    // Must stay the last member. Members are built in the order of declaration, and the thread
    // uses the mutex, the condition variable and the counters as soon as it starts.
    std::thread thread_;
};

// ---- the text format, version 0.0.4 --------------------------------------------------------

std::string label_value(std::string_view text) {
    // The format ends a label at a quote and a sample at a newline, so these and the backslash are
    // escaped: the title a"b becomes a\"b. Other bytes go through unchanged.
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string number_text(double value) {
    // NaN and the infinities are spelled as Prometheus reads them. Finite values go through
    // to_chars, which gives the shortest text that reads back as the same double and ignores the
    // locale, so 0.5 cannot come out as "0,5".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : "NaN";
}

using Labels = std::vector<std::pair<const char*, std::string_view>>;

// Builds the text by appending. The format wants a family's samples together below its header, so
// callers write one family for every NAS before they begin the next.
class Exposition {
  public:
    void family(const char* name, const char* help) {
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
    }
    void sample(const char* name, const Labels& labels, const std::string& value) {
        text_ += name;
        // The first label opens the brace and later ones follow a comma: two labels give
        // name{nas="home",id="7"} 5, and none gives "name 5".
        for (std::size_t i = 0; i < labels.size(); ++i) {
            text_ += std::string(i == 0 ? "{" : ",") + labels[i].first + "=\"" +
                     label_value(labels[i].second) + "\"";
        }
        text_ += (labels.empty() ? " " : "} ") + value + "\n";
    }
    // Integers have an overload of their own, so that byte counts are written in full digits and
    // not through a double. A plain int would fit this and the double overload equally well, which
    // is why callers write std::int64_t{1}.
    void sample(const char* name, const Labels& labels, std::int64_t value) {
        sample(name, labels, std::to_string(value));
    }
    void sample(const char* name, const Labels& labels, double value) {
        sample(name, labels, number_text(value));
    }
    // Moves the text out, so it is the last call on an Exposition.
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

struct Scraped {
    // Borrowed: the targets outlive the scrape that lists them.
    const Target* target;
    std::shared_ptr<const Snapshot> snapshot;  // null: no answer in time
    // The query's own time, or the time waited when no snapshot came.
    double seconds;
};

// A family of one series per NAS that answered.
template <typename Value>
void per_nas(Exposition& out, const char* name, const char* help,
             const std::vector<Scraped>& scraped, Value (*value)(const Snapshot&)) {
    out.family(name, help);
    for (const auto& s : scraped) {
        // A NAS that is down has no series here rather than a 0, which would read as a measured
        // speed of nothing.
        if (s.snapshot && s.snapshot->up) {
            out.sample(name, {{"nas", s.target->label()}}, value(*s.snapshot));
        }
    }
}

// A family of one series per task of each NAS that answered.
template <typename Value>
void per_task(Exposition& out, const char* name, const char* help,
              const std::vector<Scraped>& scraped, Value (*value)(const TaskSample&)) {
    out.family(name, help);
    for (const auto& s : scraped) {
        if (!s.snapshot || !s.snapshot->up) continue;
        for (const auto& task : s.snapshot->tasks) {
            // The id is unique within one NAS only, so the nas label is needed to tell two tasks
            // with the same id apart.
            out.sample(name, {{"nas", s.target->label()}, {"id", task.id}}, value(task));
        }
    }
}

std::string metrics_text(const std::vector<Scraped>& scraped, bool task_metrics) {
    Exposition out;
    out.family("synods_up", "1 when the NAS answered the scrape's listing and statistics, else 0.");
    for (const auto& s : scraped) {
        // Written for every NAS, the unreachable ones included, so that an alert has a 0 to fire
        // on instead of a missing series. No answer in time and a failed query both give 0.
        const bool up = s.snapshot && s.snapshot->up;
        out.sample("synods_up", {{"nas", s.target->label()}}, std::int64_t{up ? 1 : 0});
    }
    out.family("synods_scrape_duration_seconds", "Seconds the scrape of the NAS took.");
    for (const auto& s : scraped) {
        out.sample("synods_scrape_duration_seconds", {{"nas", s.target->label()}}, s.seconds);
    }
    out.family("synods_tasks", "Tasks of the NAS in each status.");
    for (const auto& s : scraped) {
        if (!s.snapshot || !s.snapshot->up) continue;
        for (const auto& [status, count] : s.snapshot->counts) {
            out.sample("synods_tasks", {{"nas", s.target->label()}, {"status", status}}, count);
        }
    }
    // The value type is named because a lambda does not let the template deduce it. The lambdas
    // capture nothing, and so convert to the plain function pointer that per_nas() takes.
    per_nas<std::int64_t>(out, "synods_download_speed_bytes",
                          "Download speed of the NAS in bytes per second, summed over its tasks.",
                          scraped, [](const Snapshot& s) { return s.download_speed; });
    per_nas<std::int64_t>(out, "synods_upload_speed_bytes",
                          "Upload speed of the NAS in bytes per second, summed over its tasks.",
                          scraped, [](const Snapshot& s) { return s.upload_speed; });
    // The families below grow with the number of tasks, and the setting leaves them out as a
    // whole, headers included.
    if (!task_metrics) return out.take();
    // Carries the texts once, as labels on a constant 1. The numeric families bear only nas and
    // id, so a changed status or title does not break their series; a query can join them on those
    // two labels.
    out.family("synods_task_info", "A task's title, status and type; always 1.");
    for (const auto& s : scraped) {
        if (!s.snapshot || !s.snapshot->up) continue;
        for (const auto& t : s.snapshot->tasks) {
            out.sample("synods_task_info",
                       {{"nas", s.target->label()},
                        {"id", t.id},
                        {"title", t.title},
                        {"status", t.status},
                        {"type", t.type}},
                       std::int64_t{1});
        }
    }
    per_task<std::int64_t>(out, "synods_task_size_bytes", "Size of the task in bytes.", scraped,
                           [](const TaskSample& t) { return t.size; });
    per_task<std::int64_t>(out, "synods_task_downloaded_bytes", "Bytes of the task downloaded.",
                           scraped, [](const TaskSample& t) { return t.downloaded; });
    per_task<std::int64_t>(out, "synods_task_uploaded_bytes", "Bytes of the task uploaded.",
                           scraped, [](const TaskSample& t) { return t.uploaded; });
    per_task<std::int64_t>(out, "synods_task_download_speed_bytes",
                           "Download speed of the task in bytes per second.", scraped,
                           [](const TaskSample& t) { return t.download_speed; });
    per_task<std::int64_t>(out, "synods_task_upload_speed_bytes",
                           "Upload speed of the task in bytes per second.", scraped,
                           [](const TaskSample& t) { return t.upload_speed; });
    per_task<double>(out, "synods_task_progress_ratio", "Share of the task downloaded, 0 to 1.",
                     scraped, [](const TaskSample& t) { return std::clamp(t.progress, 0.0, 1.0); });
    per_task<double>(out, "synods_task_seed_ratio", "Bytes uploaded per byte of the task's size.",
                     scraped, [](const TaskSample& t) { return t.seed_ratio; });
    per_task<std::int64_t>(out, "synods_task_connected_peers", "Peers the task is connected to.",
                           scraped, [](const TaskSample& t) { return t.peers; });
    return out.take();
}

// One scrape: every NAS asked at once, each answer waited for until the scrape's deadline.
std::string scrape(const std::vector<std::unique_ptr<Target>>& targets,
                   const ExporterSettings& settings) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(settings.scrape_timeout);
    std::vector<std::uint64_t> numbers;
    // All requests go out before the first wait, so the workers query side by side. If one NAS
    // takes 4 s and the next 6 s, the second wait lasts about 2 s more, not 6.
    for (const auto& target : targets) numbers.push_back(target->request());
    std::vector<Scraped> scraped;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // One deadline for all, so the waits together stay within scrape_timeout. A query that
        // misses it is not cancelled: its worker goes on, and a scrape that comes meanwhile joins
        // it.
        auto snapshot = targets[i]->wait(numbers[i], deadline);
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        if (!snapshot && settings.verbose) {
            std::cerr << "synods exporter: " << terminal_safe(targets[i]->label())
                      << ": no answer within " << settings.scrape_timeout << " s\n";
        }
        const double seconds = snapshot ? snapshot->seconds : waited;
        scraped.push_back({targets[i].get(), std::move(snapshot), seconds});
    }
    return metrics_text(scraped, settings.task_metrics);
}

constexpr const char* kPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>synods exporter</title></head>\n"
    "<body><h1>synods exporter</h1>\n<p>Download Station metrics for Prometheus: <a "
    "href=\"/metrics\">/metrics</a></p></body></html>\n";

// What a NAS needs before the exporter starts: it asks for nothing later, on any terminal.
void check_settings(const ExportedNas& nas) {
    const std::string named = "NAS " + nas.label + ": ";
    if (nas.options.host.empty())
        throw UsageError(named + "no NAS given: use --host or SYNODS_HOST");
    if (nas.options.user.empty()) throw UsageError(named + "--user is required (or SYNODS_USER)");
    // "-" names standard input, which run_exporter() points at /dev/null before the workers log
    // in.
    if (nas.options.password_file == "-") {
        throw UsageError(named + "--password-file - cannot be used with exporter");
    }
    const char* env = std::getenv("SYNODS_PASSWORD");
    // A variable that is set but empty counts as no password.
    if (nas.options.password_file.empty() && (env == nullptr || *env == '\0')) {
        throw UsageError(named +
                         "no password: set SYNODS_PASSWORD, pass --password-file, or give the "
                         "profile a password-file");
    }
}

// Standard input pointed at /dev/null: a login that wants a code never waits at a prompt.
void close_standard_input() {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, STDIN_FILENO);
    close(null);
}

}  // namespace

int run_exporter(const std::vector<ExportedNas>& nases, const ExporterSettings& settings) {
    // Every NAS is checked before anything is opened, so a mistake in the last one is reported
    // before any login.
    for (const auto& nas : nases) check_settings(nas);
    const StopSignals signals;
    std::string bound;
    const int listener = listen_on(settings.listen, &bound);
    // Before the targets exist, since their threads may log in and a login could otherwise read
    // the terminal.
    close_standard_input();
    std::cerr << "synods exporter: listening on http://" << bound << "/metrics\n" << std::flush;
    {
        std::vector<std::unique_ptr<Target>> targets;
        for (const auto& nas : nases) targets.push_back(std::make_unique<Target>(nas, settings));
        const HttpHandler handler = [&](const std::string& path) -> HttpAnswer {
            // The NASes are queried for this path alone; the start page and the 404 answer without
            // asking any.
            if (path == "/metrics") {
                return {200, "text/plain; version=0.0.4; charset=utf-8", scrape(targets, settings),
                        ""};
            }
            if (path == "/") return {200, "text/html; charset=utf-8", kPage, ""};
            return {404, "text/plain; charset=utf-8", "Not found: try /metrics\n", ""};
        };
        serve_http(listener, handler, signals);
        // Tells all workers to stop before the first is joined, so they wind down together instead
        // of one after another.
        for (auto& target : targets) target->stop();
    }  // each worker has logged out
    close(listener);
    if (settings.verbose) std::cerr << "synods exporter: stopped\n";
    return kOk;
}

}  // namespace synods_cli
