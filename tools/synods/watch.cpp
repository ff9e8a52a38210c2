#include <synods.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <iostream>
#include <string>

#include "cli.h"
#include "json_read.h"
#include "task_view.h"

namespace synods_cli {
namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void request_stop(int) {
    g_stop = 1;
}

// Turns Ctrl-C and SIGTERM into a request to stop, so that the session is still logged out.
// Without SA_RESTART, so that a network wait in progress ends at once.
class StopOnSignal {
  public:
    StopOnSignal() {
        struct sigaction action {};
        action.sa_handler = request_stop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
    }
    ~StopOnSignal() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

  private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// Redraws in place on a terminal (cursor hidden meanwhile); elsewhere prints frame after frame.
class Screen {
  public:
    Screen() : terminal_(isatty(STDOUT_FILENO) != 0) {
        if (terminal_) std::cout << "\x1b[?25l";
    }
    ~Screen() {
        if (terminal_) std::cout << "\x1b[?25h" << std::flush;
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void show(const std::string& frame) {
        if (terminal_) {
            std::cout << "\x1b[H\x1b[J" << frame << std::flush;
        } else {
            std::cout << frame << '\n' << std::flush;
        }
    }

  private:
    bool terminal_;
};

// Short naps, so that a stop request is seen within a tenth of a second.
void nap(double seconds) {
    const std::time_t whole = static_cast<std::time_t>(seconds);
    timespec left{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    while (!g_stop && (left.tv_sec > 0 || left.tv_nsec > 0)) {
        timespec step{0, 100'000'000};
        if (left.tv_sec == 0 && left.tv_nsec < step.tv_nsec) step.tv_nsec = left.tv_nsec;
        nanosleep(&step, nullptr);
        left.tv_nsec -= step.tv_nsec;
        if (left.tv_nsec < 0) {
            --left.tv_sec;
            left.tv_nsec += 1'000'000'000;
        }
    }
}

std::string clock_text() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return text;
}

std::string frame_for(const Options& options, std::vector<TaskView> tasks, int active) {
    std::string frame = "synods watch  " + options.host + ':' + std::to_string(options.port) +
                        "  " + clock_text() + "  " + std::to_string(active) + " active of " +
                        std::to_string(tasks.size()) + "  (Ctrl-C to stop)\n\n";
    if (tasks.empty()) return frame + "No tasks.\n";
    std::stable_partition(tasks.begin(), tasks.end(), is_active);
    // Taller than the terminal, a redraw would scroll instead of staying in place: the head
    // line, a blank, the table head, the note of what is left out and the last line stay free.
    const TerminalSize size = terminal_size();
    std::string more;
    if (size.rows > 5 && tasks.size() > size.rows - 5) {
        more = "(" + std::to_string(tasks.size() - (size.rows - 5)) + " more)\n";
        tasks.resize(size.rows - 5);
    }
    return frame + render_task_table(tasks, size.columns) + more;
}

}  // namespace

int watch(const Options& options, double interval_seconds) {
    Session session(options);
    StopOnSignal stop;
    Screen screen;
    while (!g_stop) {
        const char* text = ds_list_tasks();
        if (g_stop) break;
        checked(text);
        const Doc doc = parse_json(text);
        const auto tasks = read_tasks(yyjson_doc_get_root(doc.get()));
        int active = 0;
        for (const auto& task : tasks) active += is_active(task) ? 1 : 0;
        if (options.json) {
            std::cout << text << '\n' << std::flush;
        } else {
            screen.show(frame_for(options, tasks, active));
        }
        if (active == 0) {
            if (!options.json) std::cout << "No active task left.\n";
            break;
        }
        nap(interval_seconds);
    }
    return kOk;
}

}  // namespace synods_cli
