// Child processes for the command-line tests: the simulator to talk to, and runs of the tool
// with their output and exit code.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cli_test {

struct Outcome {
    int exit_code = -1;  // 128 + the signal when the child was killed
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments, standard input from /dev/null, and the environment of this
// process without its SYNODS_ variables plus `env` ("NAME=value" entries).
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// A simulator on a free loopback port for the life of the object.
class Simulator {
  public:
    Simulator(const std::string& program, const std::vector<std::string>& options,
              const std::string& password);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace cli_test
