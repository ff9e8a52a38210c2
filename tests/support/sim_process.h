// The simulator as a child process on a free port, for the simulator's own tests, the
// command-line tests, the integration tests and the benchmarks. No test framework here, so
// benchmarks can use it too.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace support {

class SimProcess {
  public:
    // Starts `program` with --port 0 and `args`, the password in its environment, and waits
    // for its first line. Null, with the reason in *problem, when it does not come up.
    // With "--tls" in `args` it serves HTTPS, and fingerprint() is its certificate's.
    static std::unique_ptr<SimProcess> launch(const char* program,
                                              const std::vector<std::string>& args,
                                              const std::string& password, std::string* problem);

    // Starts `program` with --port 0 and `args` like launch(), but returns at once, without
    // waiting for its first line: for a test that stops it while it is still starting.
    static std::unique_ptr<SimProcess> spawn(const char* program,
                                             const std::vector<std::string>& args,
                                             const std::string& password, std::string* problem);

    // Runs `program` with exactly `args` until it exits, for runs that are expected not to
    // come up. Its exit status (-1 when it did not exit by itself in time), with what it
    // wrote to stderr in *diagnostics.
    static int run_to_exit(const char* program, const std::vector<std::string>& args,
                           const std::string& password, std::string* diagnostics);

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    // Stops it if it still runs.
    ~SimProcess();

    int port() const { return port_; }
    // The address from its first line: "127.0.0.1", or "::1" without brackets.
    const std::string& address() const { return address_; }
    // With --tls, the SHA-256 fingerprint of its certificate ("AB:CD:...", 95 characters);
    // empty for plain HTTP.
    const std::string& fingerprint() const { return fingerprint_; }
    bool running() const { return pid_ > 0; }
    // What it has written to stdout so far and not yet read (its first line included when
    // it came from spawn()); does not wait.
    std::string unread_output();

    // Sends `signal_number` and waits; the exit status, or -1 when it did not exit by itself
    // (it is then killed).
    int stop(int signal_number = SIGTERM);

  private:
    SimProcess() = default;

    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    std::string address_;
    std::string fingerprint_;
};

}  // namespace support
