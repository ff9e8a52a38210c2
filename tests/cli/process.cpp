/*
 * Starts the command-line tool as a child process and collects what it prints and how it ends.
 * Both entry points, run and Live::start, build the child's environment, spawn it with redirected
 * standard descriptors and later turn its wait status into one exit code. run feeds the input,
 * drains both pipes and then reaps the child. Live keeps the process id and one read descriptor,
 * and its expect and wait calls pull output into a growing buffer while they poll.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace cli_test {
namespace {

// Owns one descriptor and closes it once; -1 stands for none. Copying is forbidden because two
// owners would close the same number twice, and the second close could hit a descriptor opened
// since.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

struct Pipe {
    Fd read, write;
};

Pipe make_pipe() {
    int fds[2];
    // The child should hold only the copies that dup2 puts on 0, 1 and 2, which do not carry this
    // flag. Without it the child would inherit the write end of its own input and never see end of
    // file there.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Fd can be neither copied nor moved, so this relies on C++17 building the values in place.
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The name of a "NAME=value" entry, with its '='.
std::string_view name_of(std::string_view entry) {
    // "HOME=/x" gives "HOME=". Without a '=', npos + 1 wraps to 0 and the name is empty.
    return entry.substr(0, entry.find('=') + 1);
}

// An entry given for the child replaces the inherited one of its name (getenv would find
// the first).
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = name_of(*entry);
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const std::string& e) { return name_of(e) == name; });
        // Inherited SYNODS_ variables go even when `extra` does not name them, so settings in the
        // tester's shell cannot change a result.
        if (!replaced && name.compare(0, 7, "SYNODS_") != 0) env.emplace_back(*entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    // The pointers lead into the caller's strings, which must stay alive and unchanged until the
    // spawn has returned.
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Starts the program with stdin from `in` (/dev/null when negative) and stdout and stderr
// into the descriptors given.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int in, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in < 0) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = -1;
    auto args = pointers(argv);
    auto vars = pointers(env);
    // posix_spawn returns the error number instead of setting errno, and does not search PATH, so
    // argv[0] has to be a path.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 137, as a shell reports it.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Reads both pipes to their end at once, so that a child filling one never blocks.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor, which is how a finished pipe drops out. Testing
            // for any event, not just POLLIN, lets a bare hang-up reach read, which then returns
            // 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& input) {
    Pipe in = make_pipe();
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const pid_t pid =
        spawn(argv, child_environment(env), in.read.get(), out.write.get(), err.write.get());
    // While this process still holds a write end, drain would never see end of file.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    // Small inputs only: the pipe holds them whole, so that this never waits on the child.
    if (!input.empty() && write(in.write.get(), input.data(), input.size()) < 0) {
        throw std::runtime_error("cannot write the child's input");
    }
    // Closing the pipe is what ends the child's input. It must come before drain, or a child
    // reading to the end would wait for us while we wait for it.
    in.write.reset();
    Outcome outcome;
    drain(out.read.get(), err.read.get(), outcome.out, outcome.err);
    // Reaping comes after draining, since a child blocked on a full pipe would never exit.
    outcome.exit_code = wait_for(pid);
    return outcome;
}

std::unique_ptr<Live> Live::start(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env, Terminal terminal) {
    // Owned from the start, so that if spawn throws, the destructor closes the descriptors already
    // stored.
    std::unique_ptr<Live> live(new Live());
    if (terminal.columns > 0) {
        winsize size{terminal.rows, terminal.columns, 0, 0};
        int parent = -1;
        int child = -1;
        if (openpty(&parent, &child, nullptr, nullptr, &size) != 0) {
            throw std::runtime_error("openpty failed");
        }
        fcntl(parent, F_SETFD, FD_CLOEXEC);
        fcntl(child, F_SETFD, FD_CLOEXEC);
        live->read_fd_ = parent;
        live->keep_fd_ = child;
        live->pid_ = spawn(argv, child_environment(env), child, child, child);
    } else {
        Pipe out = make_pipe();
        live->pid_ = spawn(argv, child_environment(env), -1, out.write.get(), out.write.get());
        // `out` closes both its ends when this block is left, so the read end is duplicated to
        // outlive it.
        live->read_fd_ = dup(out.read.get());
        fcntl(live->read_fd_, F_SETFD, FD_CLOEXEC);
    }
    return live;
}

Live::~Live() {
    if (pid_ > 0) {
        // wait sets pid_ to -1 once it has reaped the child, so a process id that may since belong
        // to another process is not killed here.
        kill(pid_, SIGKILL);
        wait_for(pid_);
    }
    if (read_fd_ >= 0) close(read_fd_);
    if (keep_fd_ >= 0) close(keep_fd_);
}

// Does one poll and at most one read, and may add nothing; callers loop.
void Live::read_for(double seconds) {
    pollfd fd{read_fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(seconds * 1000)) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(read_fd_, buffer, sizeof buffer);
    if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    if (n <= 0 && errno != EINTR) {
        // The child's end is closed (or, on a terminal we still hold, gone quiet): no more.
        close(read_fd_);
        read_fd_ = -1;
    }
}

bool Live::expect(const std::string& pattern, double seconds) {
    const std::regex wanted(pattern);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (true) {
        std::smatch found;
        const std::string fresh = output_.substr(mark_);
        if (std::regex_search(fresh, found, wanted)) {
            // With mark_ at 10, a match at position 5 of length 3 moves it to 18, so the next call
            // cannot find the same text again.
            mark_ += static_cast<std::size_t>(found.position(0) + found.length(0));
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        // Checked after the search, so what the last read brought is still examined when time is
        // up or the output has closed.
        if (now >= deadline || read_fd_ < 0) return false;
        read_for(std::min(0.1, std::chrono::duration<double>(deadline - now).count()));
    }
}

void Live::send(const std::string& keys) {
    // Without a terminal the keys are dropped: the descriptor is then a pipe's read end.
    if (read_fd_ >= 0 && keep_fd_ >= 0 && write(read_fd_, keys.data(), keys.size()) < 0) {
        throw std::runtime_error("cannot send keys");
    }
}

void Live::signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
}

int Live::wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // What it wrote last is still in the pipe or the terminal.
            while (read_fd_ >= 0) {
                const std::size_t before = output_.size();
                read_for(0.05);
                // On a terminal keep_fd_ holds the child's end open, so a quiet 0.05 seconds has
                // to serve as the end.
                if (output_.size() == before) break;
            }
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if (read_fd_ >= 0) {
            read_for(0.05);
        } else {
            usleep(50'000);
        }
    }
    // pid_ is kept, so the destructor still kills and reaps the child.
    return -1;
}

termios Live::mode() const {
    termios mode{};
    if (keep_fd_ < 0 || tcgetattr(keep_fd_, &mode) != 0) {
        throw std::runtime_error("no terminal to read the mode of");
    }
    return mode;
}

}  // namespace cli_test
