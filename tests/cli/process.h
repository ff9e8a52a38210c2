// Runs of the command-line tool for its tests, with their output and exit code: to the end,
// or live (on a pseudo-terminal or a pipe) for the commands that keep running.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <memory>
#include <string>
#include <vector>

namespace cli_test {

struct Outcome {
    int exit_code = -1;  // 128 + the signal when the child was killed
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments, `input` on standard input, and the environment of this
// process without its SYNODS_ variables, with `env` ("NAME=value" entries) in place of those it
// names.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            const std::string& input = "");

// A child that runs while the test talks to it. On a terminal, its standard input, output and
// error are one pseudo-terminal of the size given; otherwise its input is /dev/null and its
// output and error go to one pipe.
class Live {
  public:
    struct Terminal {
        unsigned short columns = 0;  // 0: no terminal
        unsigned short rows = 0;
    };
    static std::unique_ptr<Live> start(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env, Terminal terminal);
    ~Live();  // kills the child if it still runs
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    // Reads until `pattern` (a regular expression) appears in what came since the last
    // match, or `seconds` pass; true when it appeared.
    bool expect(const std::string& pattern, double seconds = 20);
    const std::string& output() const { return output_; }
    void send(const std::string& keys);
    void signal(int signal_number);
    // The exit code once it ends (128 + the signal when killed), reading its output meanwhile;
    // -1 when it did not end within `seconds` (it is then killed).
    int wait(double seconds = 20);
    // The terminal's mode as the child left it.
    termios mode() const;

  private:
    Live() = default;
    void read_for(double seconds);

    pid_t pid_ = -1;
    int read_fd_ = -1;
    int keep_fd_ = -1;  // the terminal's child end, so that its mode can still be read
    std::string output_;
    std::size_t mark_ = 0;
};

}  // namespace cli_test
