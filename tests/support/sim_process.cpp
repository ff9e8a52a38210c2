/*
 * Runs a program as a child process with a password in its environment and a pipe on its output,
 * and learns its address, port and fingerprint from the first line it prints. spawn() forks and
 * takes over the pid and the pipe's read end; launch() adds reading and parsing that line;
 * run_to_exit() collects the output until the child ends. A SimProcess owns the pid and the
 * descriptor until stop() reaps the child and the destructor closes the pipe. Failures to start
 * come back as null or -1, with the reason in the caller's string.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

extern char** environ;

namespace support {

namespace {

using namespace std::chrono_literals;

constexpr const char kPasswordVariable[] = "SYNODS_SIM_PASSWORD";
constexpr const char kListening[] = "synods-sim listening on ";
// Begins with a space because the parser cuts the line at its first space and keeps that space in
// the tail.
constexpr const char kTlsPrefix[] = " (TLS, fingerprint ";
// Generous: a sanitizer build starts slowly.
constexpr auto kStartWait = 20s;
constexpr auto kStopWait = 10s;

// The test's environment with the password replaced by ours.
std::vector<std::string> child_environment(const std::string& password) {
    std::vector<std::string> env{std::string(kPasswordVariable) + "=" + password};
    const std::size_t name_len = std::strlen(kPasswordVariable);
    for (char** entry = environ; *entry; ++entry) {
        // The '=' test keeps variables that merely share the prefix: SYNODS_SIM_PASSWORD_X=1 has
        // '_' at name_len and is passed on. An inherited entry of the exact name is dropped, so
        // the child sees one password.
        const bool ours =
            std::strncmp(*entry, kPasswordVariable, name_len) == 0 && (*entry)[name_len] == '=';
        if (!ours) env.emplace_back(*entry);
    }
    return env;
}

// The pointers lead into the strings' own buffers, so `texts` must outlive the result and stay
// unchanged. The null at the end is how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(&text[0]);
    out.push_back(nullptr);
    return out;
}

// The first line on fd, or what came of it by the deadline.
std::string read_first_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // Short waits of 50 ms, so that the deadline is looked at again even when the child writes
        // nothing.
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        char c = 0;
        // One byte at a time, so that whatever follows the newline stays in the pipe for
        // unread_output(). End of file ends the line too, which leaves it empty or cut short for
        // the parser to refuse.
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

struct FirstLine {
    std::string address;
    int port = 0;
    std::string fingerprint;
};

// "synods-sim listening on ADDR:PORT", ADDR an IPv4 address or a bracketed IPv6 one, and
// for HTTPS " (TLS, fingerprint FP)" after it; nothing when the line is not that.
std::optional<FirstLine> parse_first_line(const std::string& line) {
    if (line.compare(0, std::strlen(kListening), kListening) != 0) return std::nullopt;
    const std::string rest = line.substr(std::strlen(kListening));
    const std::size_t space = rest.find(' ');
    const std::string endpoint = rest.substr(0, space);
    const std::string tail = space == std::string::npos ? "" : rest.substr(space);
    FirstLine out;
    // The last colon, since an IPv6 address has its own: "[::1]:5000" splits at index 5 into
    // "[::1]" and 5000, and the brackets then come off.
    const std::size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon + 1 == endpoint.size()) return std::nullopt;
    out.address = endpoint.substr(0, colon);
    if (out.address.size() > 2 && out.address.front() == '[' && out.address.back() == ']') {
        out.address = out.address.substr(1, out.address.size() - 2);
    }
    for (std::size_t i = colon + 1; i < endpoint.size(); ++i) {
        // Testing the port before each further digit bounds it at 65535 * 10 + 9 = 655359, so a
        // long run of digits can't overflow the int.
        if (endpoint[i] < '0' || endpoint[i] > '9' || out.port > 65535) return std::nullopt;
        out.port = out.port * 10 + (endpoint[i] - '0');
    }
    if (out.port == 0 || out.port > 65535) return std::nullopt;
    if (tail.empty()) return out;
    const std::size_t prefix = std::strlen(kTlsPrefix);
    if (tail.compare(0, prefix, kTlsPrefix) != 0 || tail.back() != ')') return std::nullopt;
    // The prefix ends in a space, so a tail that ends in ')' is longer than the prefix and the
    // length can't wrap below zero.
    out.fingerprint = tail.substr(prefix, tail.size() - prefix - 1);
    return out;
}

// Plain values without a destructor: whoever receives a Child must close `output` and reap `pid`.
struct Child {
    pid_t pid = -1;
    int output = -1;  // the read end of its stdout (and stderr)
};

// Starts `argv_text` with the password in its environment, its stdout (and its stderr too
// when `with_stderr`) into a pipe. No child, with the reason in *problem, on failure.
Child start_child(const std::vector<std::string>& argv_text, const std::string& password,
                  bool with_stderr, std::string* problem) {
    std::vector<std::string> argv_copy = argv_text;
    std::vector<std::string> env_text = child_environment(password);
    // Built before the fork: the child may only make async-signal-safe calls.
    std::vector<char*> argv = pointers(argv_copy);
    std::vector<char*> envp = pointers(env_text);
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of the program that is started; the copies dup2() makes
    // below don't carry the flag and stay open as its output.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *problem = std::string("pipe: ") + std::strerror(errno);
        return {};
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test that crashes must not leave its simulator running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork() and prctl(), the death signal would never come; the
        // changed parent pid gives that away.
        if (getppid() != parent) _exit(127);
        dup2(pipe_fds[1], STDOUT_FILENO);
        if (with_stderr) dup2(pipe_fds[1], STDERR_FILENO);
        // No PATH search here, so the program must be given as a path. execve() returns only on
        // failure; the parent then sees the pipe end and exit status 127.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would never reach end of file after the child
    // exits.
    close(pipe_fds[1]);
    if (pid < 0) {
        *problem = std::string("fork: ") + std::strerror(errno);
        close(pipe_fds[0]);
        return {};
    }
    return {pid, pipe_fds[0]};
}

// Waits for `pid` until the deadline; its exit status, or -1 (killed) when it did not exit.
int wait_for_exit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    pid_t waited = 0;
    // waitpid() has no timeout of its own, so it is asked without blocking every 5 ms.
    while ((waited = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    if (waited == 0) {
        kill(pid, SIGKILL);
        // SIGKILL can't be caught, so this blocking wait ends, and it reaps the child so that no
        // zombie stays behind.
        waitpid(pid, &status, 0);
        return -1;
    }
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::unique_ptr<SimProcess> SimProcess::launch(const char* program,
                                               const std::vector<std::string>& args,
                                               const std::string& password, std::string* problem) {
    std::unique_ptr<SimProcess> sim = spawn(program, args, password, problem);
    if (!sim) return nullptr;
    const std::string line = read_first_line(sim->output_);
    const auto parsed = parse_first_line(line);
    // Returning null destroys `sim`, whose destructor stops the child and closes the pipe.
    if (!parsed) {
        *problem = "unexpected first line from " + std::string(program) + ": \"" + line + "\"";
        return nullptr;
    }
    sim->port_ = parsed->port;
    sim->address_ = parsed->address;
    sim->fingerprint_ = parsed->fingerprint;
    return sim;
}

std::unique_ptr<SimProcess> SimProcess::spawn(const char* program,
                                              const std::vector<std::string>& args,
                                              const std::string& password, std::string* problem) {
    std::vector<std::string> argv_text{program, "--port", "0"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const Child child = start_child(argv_text, password, false, problem);
    if (child.pid < 0) return nullptr;
    // The constructor is private, which std::make_unique could not call. From here the object owns
    // the pid and the pipe; its port stays 0 unless launch() fills it in.
    std::unique_ptr<SimProcess> sim(new SimProcess);
    sim->pid_ = child.pid;
    sim->output_ = child.output;
    return sim;
}

std::string SimProcess::unread_output() {
    std::string out;
    pollfd ready{output_, POLLIN, 0};
    // A zero timeout makes poll() only look. POLLIN is tested because a closed pipe with nothing
    // left in it reports a hangup alone.
    while (output_ >= 0 && poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
        char buffer[512];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

int SimProcess::run_to_exit(const char* program, const std::vector<std::string>& args,
                            const std::string& password, std::string* diagnostics) {
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const Child child = start_child(argv_text, password, true, diagnostics);
    if (child.pid < 0) return -1;
    // Until here the string could hold the reason for a failed start; from now on it holds the
    // child's output.
    diagnostics->clear();
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{child.output, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(child.output, buffer, sizeof buffer);
        if (got <= 0) break;
        diagnostics->append(buffer, static_cast<std::size_t>(got));
    }
    close(child.output);
    // The same deadline covers reading and exiting, so a child that closes its output early has
    // only the rest of the 20 s left.
    return wait_for_exit(child.pid, deadline);
}

SimProcess::~SimProcess() {
    if (pid_ > 0) stop();
    if (output_ >= 0) close(output_);
}

int SimProcess::stop(int signal_number) {
    // Also guards kill(): a pid of -1 there would signal every process this one may signal.
    if (pid_ <= 0) return -1;
    kill(pid_, signal_number);
    const int status = wait_for_exit(pid_, std::chrono::steady_clock::now() + kStopWait);
    // Once reaped, the pid may be given to another process, so it is forgotten; a second stop()
    // returns -1 and the destructor skips its own.
    pid_ = -1;
    return status;
}

}  // namespace support
