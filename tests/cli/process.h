// Runs of the command-line tool for its tests, with their output and exit code.
#pragma once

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

}  // namespace cli_test
