// synods wait: looks at the tasks until each is done or failed. On a terminal one line per
// task is redrawn with its progress; elsewhere a line is printed as each task settles.
#include <synods.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "cli.h"
#include "format.h"
#include "listing.h"
#include "terminal.h"

namespace synods_cli {
namespace {

// 90 gives "90 seconds", 0.5 gives "0.5 seconds" and only exactly 1 gives "1 second".
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g second%s", seconds, seconds == 1 ? "" : "s");
    return text;
}

// Called for a task that has just settled, so what is neither paused nor failed is done, and its
// status is the outcome.
std::string outcome_line(const TaskView& task) {
    if (has_status(task, "paused")) return terminal_safe(task.id) + " is paused";
    if (is_failed(task)) {
        return terminal_safe(task.id) + " failed" +
               (task.error_detail.empty() ? "" : ": " + terminal_safe(task.error_detail));
    }
    return terminal_safe(task.id) + " " + terminal_safe(task.status);
}

std::string progress_lines(const std::vector<const TaskView*>& tasks, std::size_t columns) {
    Table table;
    table.header = {"ID", "STATUS", "PROGRESS", "TITLE"};
    for (const TaskView* t : tasks) {
        table.rows.push_back({terminal_safe(t->id), terminal_safe(t->status),
                              progress_bar(t->progress), terminal_safe(t->title)});
    }
    return render_table(table, columns);
}

}  // namespace

int wait_for_tasks(const Options& options, const std::vector<std::string>& given,
                   const WaitSettings& settings) {
    std::vector<std::string> ids;
    for (const auto& id : given) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    NasLogin login(options, Lifetime::long_running);
    SignalWatch signals;
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(settings.timeout));
    const bool terminal = output_is_terminal() && !options.json;
    std::set<std::string> settled;
    std::size_t drawn_lines = 0;
    bool failed = false;
    std::string json;
    while (!SignalWatch::stop_requested()) {
        const Listing listing = fetch_tasks();
        std::map<std::string, const TaskView*> by_id;
        for (const auto& task : listing.tasks) by_id[std::string(task.id)] = &task;
        std::vector<const TaskView*> shown;
        for (const auto& id : ids) {
            const auto found = by_id.find(id);
            if (found == by_id.end()) {
                throw Failure("task " + id + " is not on the NAS (any more)");
            }
            const TaskView& task = *found->second;
            shown.push_back(&task);
            // A paused task would be waited on for ever: it is an outcome of its own.
            const bool paused = has_status(task, "paused");
            if (settled.count(id) > 0 || !(is_done(task) || is_failed(task) || paused)) continue;
            settled.insert(id);
            const bool ok = !is_failed(task) && (!paused || settings.paused_ok);
            failed = failed || !ok;
            if (options.json) {
                json += std::string(json.empty() ? "[" : ",") + "{\"id\":" + json_string(id) +
                        ",\"ok\":" + (ok ? "true" : "false") +
                        ",\"status\":" + json_string(std::string(task.status)) + "}";
            } else if (!terminal) {
                std::cout << outcome_line(task) << '\n' << std::flush;
            }
        }
        if (terminal) {
            // Back to the first line drawn last time, then over it.
            if (drawn_lines > 0) std::cout << "\x1b[" << drawn_lines << "F";
            const std::string lines = progress_lines(shown, terminal_size().columns);
            std::cout << "\x1b[J" << lines << std::flush;
            drawn_lines = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
        }
        if (settled.size() == ids.size()) break;
        if (settings.timeout > 0) {
            const double left =
                std::chrono::duration<double>(give_up - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                std::string waiting;
                for (const auto& id : ids) {
                    if (settled.count(id) == 0) waiting += (waiting.empty() ? "" : ", ") + id;
                }
                if (options.json) std::cout << (json.empty() ? "[" : json) << "]\n";
                throw Failure("timed out after " + seconds_text(settings.timeout) +
                                  "; still waiting for " + waiting,
                              kTimedOut);
            }
            nap(std::min(settings.interval, left));
        } else {
            nap(settings.interval);
        }
    }
    if (SignalWatch::stop_requested()) return SignalWatch::stop_exit_code();
    if (options.json) std::cout << json << "]\n";
    return failed ? kFailed : kOk;
}

}  // namespace synods_cli
