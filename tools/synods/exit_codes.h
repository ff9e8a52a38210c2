// The tool's exit codes, one per kind of failure so that scripts can tell them apart, and the
// one table of when each is given: the help's epilog (and so the man page) is made from it,
// and a test holds docs/cli.md's table to it.
#pragma once

#include <string>

namespace synods_cli {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kUnreachable = 3;
constexpr int kTimedOut = 3;  // `wait --timeout` ran out: said with the unreachable NAS's code
constexpr int kBadReply = 4;
constexpr int kNotConnected = 5;
constexpr int kRefusedInput = 6;  // the library refused a value before sending anything
constexpr int kOutOfMemory = 7;
constexpr int kInterrupted = 130;
constexpr int kOutputClosed = 141;  // 128 + SIGPIPE, as a shell reports a pipe's writer left

struct ExitCode {
    int code;
    const char* when;
};

// Each code once, in order, with when it is given.
constexpr ExitCode kExitCodes[] = {
    {kOk, "done"},
    {kFailed, "the NAS refused (its reason is printed), a task failed, or wait found it paused"},
    {kUsage, "the command line or the config file was wrong"},
    {kUnreachable,
     "the NAS could not be reached, did not answer in time, or answered with an HTTP error page; "
     "wait --timeout ran out"},
    {kBadReply, "the reply was not what a NAS sends (not HTTP or JSON, cut short, too large)"},
    {kNotConnected, "no session"},
    {kRefusedInput,
     "a value was refused before anything was sent (a host name too long, a torrent file over 20 "
     "MiB)"},
    {kOutOfMemory, "out of memory"},
    {kInterrupted, "interrupted (Ctrl-C, or a signal that stops watch, wait or search)"},
    {kOutputClosed, "the output was closed (a pipe's reader left), after the same clean-up"},
};

// "Exit codes:" and a line per code ("  130  interrupted (...)"), as the help ends.
std::string exit_codes_help();

}  // namespace synods_cli
