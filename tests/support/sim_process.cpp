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
#include <thread>

extern char** environ;

namespace support {

namespace {

using namespace std::chrono_literals;

constexpr const char kPasswordVariable[] = "SYNODS_SIM_PASSWORD";
constexpr const char kListening[] = "synods-sim listening on 127.0.0.1:";
// Generous: a sanitizer build starts slowly.
constexpr auto kStartWait = 20s;
constexpr auto kStopWait = 10s;

// The test's environment with the password replaced by ours.
std::vector<std::string> child_environment(const std::string& password) {
    std::vector<std::string> env{std::string(kPasswordVariable) + "=" + password};
    const std::size_t name_len = std::strlen(kPasswordVariable);
    for (char** entry = environ; *entry; ++entry) {
        const bool ours =
            std::strncmp(*entry, kPasswordVariable, name_len) == 0 && (*entry)[name_len] == '=';
        if (!ours) env.emplace_back(*entry);
    }
    return env;
}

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
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        char c = 0;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

// The port of a "listening" line, or 0.
int port_of(const std::string& line) {
    const std::size_t prefix = std::strlen(kListening);
    if (line.compare(0, prefix, kListening) != 0 || line.size() == prefix) return 0;
    int port = 0;
    for (std::size_t i = prefix; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9' || port > 65535) return 0;
        port = port * 10 + (line[i] - '0');
    }
    return port <= 65535 ? port : 0;
}

}  // namespace

std::unique_ptr<SimProcess> SimProcess::launch(const char* program,
                                               const std::vector<std::string>& args,
                                               const std::string& password, std::string* problem) {
    std::vector<std::string> argv_text{program, "--port", "0"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = child_environment(password);
    // Built before the fork: the child may only make async-signal-safe calls.
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *problem = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    const pid_t parent = getpid();
    std::unique_ptr<SimProcess> sim(new SimProcess);
    sim->pid_ = fork();
    if (sim->pid_ == 0) {
        // A test that crashes must not leave its simulator running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(pipe_fds[1], STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    sim->output_ = pipe_fds[0];
    if (sim->pid_ < 0) {
        *problem = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }
    const std::string line = read_first_line(sim->output_);
    sim->port_ = port_of(line);
    if (sim->port_ == 0) {
        *problem = "unexpected first line from " + std::string(program) + ": \"" + line + "\"";
        return nullptr;
    }
    return sim;
}

SimProcess::~SimProcess() {
    if (pid_ > 0) stop();
    if (output_ >= 0) close(output_);
}

int SimProcess::stop(int signal_number) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal_number);
    int status = 0;
    pid_t waited = 0;
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while ((waited = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    if (waited == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace support
