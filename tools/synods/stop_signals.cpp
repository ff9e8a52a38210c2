// SIGINT and SIGTERM as a stop a service's loop polls; SIGPIPE ignored.
#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace synods_cli {
namespace {

std::atomic<bool> g_stop{false};
int g_pipe[2] = {-1, -1};

// Does only what a signal handler may: an atomic store and write().
extern "C" void on_stop_signal(int) {
    // write() can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    // Set before the byte goes out, so a loop woken by fd() finds requested() true.
    g_stop = true;
    // Non-blocking: a full pipe already says it.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], "x", 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    // The pipe comes before the handlers, which write to it.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old_pipe_);
}

StopSignals::~StopSignals() {
    // The handlers go back before the pipe closes, so none writes to a closed descriptor.
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

// Nothing here drains the pipe.
int StopSignals::fd() const {
    return g_pipe[0];
}

bool StopSignals::requested() {
    return g_stop;
}

}  // namespace synods_cli
