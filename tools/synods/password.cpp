// The password from a file, the environment or a prompt, never the command line.
#include "password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace synods_cli {
namespace {

// Turns terminal echo off for its lifetime and back on however the prompt ends.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Set only once the change took hold, so the destructor never writes back a saved_ that
        // tcgetattr did not fill.
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// Only trailing CR and LF go: "secret\r\n" becomes "secret", while trailing spaces stay part of
// the password.
void drop_line_end(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

std::string read_password_file(const std::string& path) {
    if (path == "-") {
        std::string line;
        if (!std::getline(std::cin, line))
            throw std::runtime_error("no password on standard input");
        drop_line_end(line);
        return line;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read password file " + path + ": " + std::strerror(errno));
    std::string line;
    std::getline(in, line);
    drop_line_end(line);
    return line;
}

}  // namespace

std::optional<std::string> prompt_hidden(const std::string& prompt) {
    if (isatty(STDIN_FILENO) == 0) return std::nullopt;
    std::string line;
    {
        // Echo goes off before the prompt shows, so that nothing typed at it is echoed.
        EchoOff quiet(STDIN_FILENO);
        std::cerr << prompt << std::flush;
        // End of input gives an empty string, not nullopt, which is kept for a stdin that is no
        // terminal.
        if (!std::getline(std::cin, line)) line.clear();
    }
    std::cerr << '\n';
    drop_line_end(line);
    return line;
}

std::optional<std::string> find_password(const std::string& file, const std::string& account,
                                         const std::string& host) {
    if (!file.empty()) return read_password_file(file);
    // Empty counts as unset, as for the other variables.
    if (const char* env = std::getenv("SYNODS_PASSWORD"); env != nullptr && *env != '\0') {
        return std::string(env);
    }
    return prompt_hidden("Password for " + account + " on " + host + ": ");
}

}  // namespace synods_cli
