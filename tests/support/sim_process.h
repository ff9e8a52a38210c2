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
    static std::unique_ptr<SimProcess> launch(const char* program,
                                              const std::vector<std::string>& args,
                                              const std::string& password, std::string* problem);

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    // Stops it if it still runs.
    ~SimProcess();

    int port() const { return port_; }
    bool running() const { return pid_ > 0; }

    // Sends `signal_number` and waits; the exit status, or -1 when it did not exit by itself
    // (it is then killed).
    int stop(int signal_number = SIGTERM);

  private:
    SimProcess() = default;

    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
};

}  // namespace support
