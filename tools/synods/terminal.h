// The terminal for the live commands (watch, wait): its size, keys read one at a time, a
// screen redrawn in place, and signals turned into a stop request. Each piece puts the
// terminal back as it found it when it goes out of scope, whichever way the command ends.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

#include "keys.h"

namespace synods_cli {

// The size of the terminal on standard output; zeros when it is not a terminal.
struct TerminalSize {
    std::size_t columns = 0;
    std::size_t rows = 0;
};
TerminalSize terminal_size();

bool output_is_terminal();

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (the output closed) become a stop request (without
// SA_RESTART, so that a network wait in progress ends at once); SIGTSTP becomes a suspend request,
// so that the terminal is put back before the process stops.
class SignalWatch {
  public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    static bool stop_requested();
    // The exit code of a stopped command: kOutputClosed when its output was closed, else
    // kInterrupted.
    static int stop_exit_code();
    // True once per suspend request.
    static bool take_suspend_request();
};

// Sleeps up to `seconds` in short naps, ending early on a stop request.
void nap(double seconds);

// Standard input without echo and line buffering while it is a terminal (signals from the
// keyboard still work); nothing happens when it is not one.
class KeyReader {
  public:
    KeyReader();
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    bool active() const { return active_; }
    // Waits up to `seconds` for keys: every key of the first read, in order; none when none
    // came or on a stop request.
    std::vector<KeyPress> next(double seconds);
    void pause();   // the saved mode back, for a suspend
    void resume();  // raw again after it

  private:
    bool active_ = false;
    bool raw_ = false;
    termios saved_{};
};

// On a terminal: the alternate screen with the cursor hidden, each frame drawn over the last;
// elsewhere frame after frame, parted by blank lines.
class Screen {
  public:
    Screen();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool terminal() const { return terminal_; }
    void show(const std::string& frame);
    void pause();
    void resume();

  private:
    bool terminal_;
    bool shown_ = false;
};

}  // namespace synods_cli
