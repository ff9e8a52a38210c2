// synods watch: a dashboard of the tasks, redrawn in place, with keys to act on the selected
// one. A failure of the NAS shows on the status line and the listing is tried again later,
// waiting longer after each failure in a row.
#include <synods.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <iostream>
#include <string>

#include "cli.h"
#include "details_view.h"
#include "format.h"
#include "listing.h"
#include "terminal.h"
#include "watch_frame.h"

namespace synods_cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLongestRetry = 30.0;

std::string clock_text() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return text;
}

// The wait before the next listing: the interval, doubled for each failure in a row up to
// half a minute.
double next_wait(double interval, int failures) {
    if (failures == 0) return interval;
    double wait = std::max(interval, 1.0);
    for (int i = 1; i < failures && wait < kLongestRetry; ++i) wait *= 2;
    return std::min(wait, kLongestRetry);
}

std::string seconds_text(double seconds) {
    return std::to_string(static_cast<long long>(std::lround(seconds))) + "s";
}

struct Dashboard {
    Listing listing;
    std::vector<TaskView> tasks;  // active ones first
    bool listed = false;          // at least one listing came
    std::size_t selected = 0;
    std::string selected_id;
    std::string status;          // the status line: the last action's result or the failure
    std::string pending_delete;  // the task whose deletion waits for y or n
    int failures = 0;            // listings failed in a row
    std::string details_id;      // the task whose page is open (Enter; Esc or Enter closes it)
    Doc details;                 // its last task in full
    std::size_t scroll = 0;      // the page's first line shown below its head
    bool keys_shown = false;     // `?`: the keys of the view, until the next key

    int active() const {
        return static_cast<int>(std::count_if(tasks.begin(), tasks.end(), is_active));
    }

    const TaskView* current() const { return selected < tasks.size() ? &tasks[selected] : nullptr; }

    void take(Listing fresh) {
        listing = std::move(fresh);
        tasks = listing.tasks;
        std::stable_partition(tasks.begin(), tasks.end(), is_active);
        const auto same = std::find_if(tasks.begin(), tasks.end(),
                                       [&](const TaskView& t) { return t.id == selected_id; });
        if (same != tasks.end()) selected = static_cast<std::size_t>(same - tasks.begin());
        select(selected);
        listed = true;
    }

    void select(std::size_t index) {
        selected = tasks.empty() ? 0 : std::min(index, tasks.size() - 1);
        selected_id = tasks.empty() ? "" : std::string(tasks[selected].id);
    }
};

// Lists the tasks once; a failure goes on the status line instead of ending the watch.
void refresh(const Options& options, Dashboard& board, double interval) {
    const char* text = ds_list_tasks();
    const std::string error = ds_last_error();
    if (!error.empty()) {
        ++board.failures;
        board.status =
            "NAS: " + error + "; retrying in " + seconds_text(next_wait(interval, board.failures));
        if (options.json)
            std::cerr << "synods: " << terminal_safe(board.status) << '\n' << std::flush;
        return;
    }
    if (board.failures > 0) board.status.clear();
    board.failures = 0;
    if (options.json) std::cout << text << '\n' << std::flush;
    Listing fresh{parse_json(text), {}};
    fresh.tasks = read_tasks(yyjson_doc_get_root(fresh.doc.get()));
    board.take(std::move(fresh));
    if (board.details_id.empty()) return;
    const char* details = ds_task_details(board.details_id.c_str());
    if (*ds_last_error() != '\0') {
        board.status = board.details_id + ": " + ds_last_error();
        return;
    }
    board.details = parse_json(details);
}

// The keys of each view, as `?` shows them.
const std::vector<std::string> kListKeys = {"up/down, k/j  select a task",
                                            "Enter         the selected task's page",
                                            "p             pause it",
                                            "r             resume it",
                                            "d             delete it (y/n confirms)",
                                            "?             these keys",
                                            "q             quit"};
const std::vector<std::string> kPageKeys = {"up/down, k/j  scroll the page",
                                            "p             pause this task",
                                            "r             resume it",
                                            "d             delete it (y/n confirms)",
                                            "Esc, Enter    back to the list",
                                            "?             these keys",
                                            "q             quit"};

std::string frame_for(const Options& options, Dashboard& board, bool interactive) {
    const TerminalSize size = terminal_size();
    const bool page = !board.details_id.empty() && board.details;
    WatchView view;
    view.title = "synods watch  " + host_and_port(options.host, options.port) + "  " +
                 clock_text() + "  " +
                 (page ? board.details_id
                       : std::to_string(board.active()) + " active of " +
                             std::to_string(board.tasks.size())) +
                 (!interactive ? "  (Ctrl-C to stop)"
                  : page       ? "  (Esc goes back, ? keys)"
                               : "  (q quits, ? keys)");
    view.totals = totals_line(board.tasks);
    view.status = board.status;
    view.tasks = &board.tasks;
    view.listed = board.listed;
    view.selected = board.selected;
    view.highlight = interactive;
    if (board.keys_shown) {
        return render_keys_frame(view.title,
                                 page ? "Keys of the task page (any key goes back)"
                                      : "Keys of the list (any key goes back)",
                                 page ? kPageKeys : kListKeys, size.columns, size.rows);
    }
    if (page) {
        yyjson_val* details = yyjson_doc_get_root(board.details.get());
        board.scroll =
            std::min(board.scroll, details_scroll_limit(details, size.columns, size.rows));
        return render_details_frame(view.title, board.status, details, size.columns, size.rows,
                                    board.scroll);
    }
    return render_watch_frame(view, size.columns, size.rows);
}

void run_action(Dashboard& board, const char* done, int status, const std::string& id) {
    board.status = status == 0 ? std::string(done) + " " + id : id + ": " + ds_last_error();
}

void close_page(Dashboard& board) {
    board.details_id.clear();
    board.details.reset();
    board.scroll = 0;
}

// The answer to "Delete ...? y/n".
void confirm_delete(const KeyPress& key, Dashboard& board, bool& changed) {
    const std::string id = std::exchange(board.pending_delete, "");
    if (key.key == Key::character && (key.character == 'y' || key.character == 'Y')) {
        const int status = ds_delete(id.c_str(), 0);
        run_action(board, "Deleted", status, id);
        if (status == 0 && board.details_id == id) close_page(board);
        changed = true;
    } else {
        board.status = "Not deleted.";
    }
}

bool is_char(const KeyPress& key, char c) {
    return key.key == Key::character && key.character == c;
}

// p, r and d on a task: the one whose page is open, else the one selected.
void act_on_task(char action, const std::string& id, const std::string& title, Dashboard& board,
                 bool& changed) {
    if (action == 'p') {
        run_action(board, "Paused", ds_pause(id.c_str()), id);
        changed = true;
    } else if (action == 'r') {
        run_action(board, "Resumed", ds_resume(id.c_str()), id);
        changed = true;
    } else if (action == 'd') {
        board.pending_delete = id;
        board.status =
            "Delete " + id + (title.empty() ? "" : " (" + terminal_safe(title) + ")") + "? y/n";
    }
}

// What a key does; false when it asks to quit.
bool handle_key(const KeyPress& key, Dashboard& board, bool& changed) {
    if (key.key == Key::none) return true;
    if (board.keys_shown) {
        board.keys_shown = false;  // the key only closes the keys
        return true;
    }
    if (!board.pending_delete.empty()) {
        confirm_delete(key, board, changed);
        return true;
    }
    if (is_char(key, 'q') || is_char(key, 'Q')) return false;
    if (is_char(key, '?')) {
        board.keys_shown = true;
        return true;
    }
    const bool up = key.key == Key::up || is_char(key, 'k');
    const bool down = key.key == Key::down || is_char(key, 'j');
    const TaskView* task = board.current();
    if (!board.details_id.empty()) {  // the task page
        if (key.key == Key::escape || key.key == Key::enter) {
            close_page(board);
        } else if (up) {
            if (board.scroll > 0) --board.scroll;
        } else if (down) {
            ++board.scroll;  // held to the page's length when drawn
        } else if (key.key == Key::character) {
            std::string title;
            for (const TaskView& t : board.tasks) {
                if (t.id == board.details_id) title = std::string(t.title);
            }
            act_on_task(key.character, board.details_id, title, board, changed);
        }
        return true;
    }
    if (key.key == Key::enter && task != nullptr) {
        // The page opens at the next listing, which fetches the task in full.
        board.details_id = std::string(task->id);
        board.details.reset();
        board.scroll = 0;
        changed = true;
    } else if (up) {
        if (board.selected > 0) board.select(board.selected - 1);
    } else if (down) {
        board.select(board.selected + 1);
    } else if (task != nullptr && key.key == Key::character) {
        act_on_task(key.character, std::string(task->id), std::string(task->title), board, changed);
    }
    return true;
}

double seconds_until(Clock::time_point when) {
    return std::max(0.0, std::chrono::duration<double>(when - Clock::now()).count());
}

}  // namespace

int watch(const Options& options, const WatchSettings& settings) {
    NasLogin login(options, Lifetime::long_running);
    SignalWatch signals;
    Screen screen;
    KeyReader keys;
    const bool interactive = keys.active() && screen.terminal() && !options.json;
    Dashboard board;
    auto next_listing = Clock::now();
    while (!SignalWatch::stop_requested()) {
        if (SignalWatch::take_suspend_request()) {
            // The terminal as it was while stopped; ours again after SIGCONT.
            keys.pause();
            screen.pause();
            std::raise(SIGSTOP);
            screen.resume();
            keys.resume();
            next_listing = Clock::now();
        }
        bool redraw = false;
        if (Clock::now() >= next_listing) {
            refresh(options, board, settings.interval);
            if (SignalWatch::stop_requested()) break;
            next_listing =
                Clock::now() +
                std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(next_wait(settings.interval, board.failures)));
            if (settings.exit_when_done && board.failures == 0 && board.active() == 0) {
                if (!options.json) screen.show(frame_for(options, board, false));
                screen.pause();
                if (!options.json) std::cout << "No active task left.\n";
                break;
            }
            redraw = true;
        }
        if (redraw && !options.json) screen.show(frame_for(options, board, interactive));
        bool changed = false;
        bool quit = false;
        const std::vector<KeyPress> pressed = keys.next(seconds_until(next_listing));
        for (const KeyPress& key : pressed) {
            quit = !handle_key(key, board, changed);
            if (quit) break;
        }
        if (quit) break;
        if (changed) next_listing = Clock::now();  // shows the action's effect at once
        if (interactive && !pressed.empty() && !changed) {
            screen.show(frame_for(options, board, interactive));
        }
    }
    return SignalWatch::stop_requested() ? SignalWatch::stop_exit_code() : kOk;
}

}  // namespace synods_cli
