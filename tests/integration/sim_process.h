// The simulator as a child process on a free port, for the integration tests and the
// benchmarks. No test framework here, so benchmarks can use it too.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace integ {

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

    // SIGTERM and wait; the exit status, or -1 when it did not exit by itself (it is then
    // killed).
    int stop();

  private:
    SimProcess() = default;

    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
};

}  // namespace integ
