// The terminal of watch and wait: size, raw keys, a screen redrawn in place.
#include "terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <iostream>

#include "cli.h"

namespace synods_cli {
namespace {

volatile std::sig_atomic_t g_stop = 0;  // the signal that asked for the stop, 0: none
volatile std::sig_atomic_t g_suspend = 0;

extern "C" void request_stop(int signal_number) {
    g_stop = signal_number;
}

extern "C" void request_suspend(int) {
    g_suspend = 1;
}

// SIGPIPE too: a reader that left (`synods search x | head -1`) ends the command as Ctrl-C
// does, through its clean-up, instead of killing it with the search still on the NAS; the
// write that met the closed pipe fails with EPIPE and the output is dropped from then on.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// One slot per stop signal, in the order of kStopSignals, and the last for SIGTSTP.
struct sigaction g_saved[std::size(kStopSignals) + 1];

void install(int signal_number, void (*handler)(int), struct sigaction* saved) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, saved);
}

}  // namespace

TerminalSize terminal_size() {
    winsize size{};
    if (!output_is_terminal() || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

bool output_is_terminal() {
    return isatty(STDOUT_FILENO) != 0;
}

SignalWatch::SignalWatch() {
    // Cleared before the handlers go in, so that a request left from an earlier watch does not end
    // this one.
    g_stop = 0;
    g_suspend = 0;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        install(kStopSignals[i], request_stop, &g_saved[i]);
    }
    install(SIGTSTP, request_suspend, &g_saved[std::size(kStopSignals)]);
}

SignalWatch::~SignalWatch() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i], &g_saved[i], nullptr);
    }
    sigaction(SIGTSTP, &g_saved[std::size(kStopSignals)], nullptr);
}

bool SignalWatch::stop_requested() {
    return g_stop != 0;
}

int SignalWatch::stop_exit_code() {
    return g_stop == SIGPIPE ? kOutputClosed : kInterrupted;
}

bool SignalWatch::take_suspend_request() {
    if (g_suspend == 0) return false;
    g_suspend = 0;
    return true;
}

void nap(double seconds) {
    timespec left{
        static_cast<std::time_t>(seconds),
        static_cast<long>((seconds - static_cast<double>(static_cast<long>(seconds))) * 1e9)};
    // A step counts as slept in full even when a signal cuts nanosleep() short. With 1 s and 50 ms
    // left, a step of 100 ms takes tv_nsec to -50,000,000, and the borrow below makes that 0 s and
    // 950,000,000 ns.
    while (!g_stop && !g_suspend && (left.tv_sec > 0 || left.tv_nsec > 0)) {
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

KeyReader::KeyReader() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    active_ = true;
    resume();
}

KeyReader::~KeyReader() {
    pause();
}

void KeyReader::pause() {
    if (raw_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    raw_ = false;
}

void KeyReader::resume() {
    if (!active_ || raw_) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    // With both at zero read() returns at once with whatever is there, even nothing; the waiting
    // is left to poll().
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
}

std::vector<KeyPress> KeyReader::next(double seconds) {
    if (!raw_) {
        nap(seconds);
        return {};
    }
    // Polled in short steps, so that a stop request is seen within a tenth of a second.
    for (double waited = 0; waited < seconds && !g_stop && !g_suspend; waited += 0.1) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        // The extra millisecond rounds up: 0.0004 s left would otherwise become 0 ms, and poll()
        // would not wait.
        const int step_ms = static_cast<int>(std::min(0.1, seconds - waited) * 1000) + 1;
        if (poll(&in, 1, step_ms) <= 0) continue;
        char bytes[256];
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) continue;
        return parse_keys(std::string_view(bytes, static_cast<std::size_t>(n)));
    }
    return {};
}

Screen::Screen() : terminal_(output_is_terminal()) {
    resume();
}

Screen::~Screen() {
    pause();
}

void Screen::pause() {
    if (terminal_ && shown_) std::cout << "\x1b[?25h\x1b[?1049l" << std::flush;
    shown_ = false;
}

void Screen::resume() {
    if (terminal_ && !shown_) std::cout << "\x1b[?1049h\x1b[?25l" << std::flush;
    shown_ = true;
}

void Screen::show(const std::string& frame) {
    if (terminal_) {
        // Clears from the top left corner to the end, so that nothing of a longer frame before
        // stays below this one.
        std::cout << "\x1b[H\x1b[J" << frame << std::flush;
    } else {
        std::cout << frame << "\n\n" << std::flush;
    }
}

}  // namespace synods_cli
