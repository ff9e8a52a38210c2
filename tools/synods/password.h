// Where the password comes from: a file, the environment or a prompt, never the command line.
#pragma once

#include <optional>
#include <string>

namespace synods_cli {

// The password from `file` when given ("-": the first line of standard input), else from
// SYNODS_PASSWORD, else typed at a prompt naming the account and host, without echo, when
// standard input is a terminal. Nothing when no source has one; a file that cannot be read
// throws std::runtime_error with the reason.
std::optional<std::string> find_password(const std::string& file, const std::string& account,
                                         const std::string& host);

// A line typed at a prompt on standard error without echo; nothing when standard input is
// not a terminal.
std::optional<std::string> prompt_hidden(const std::string& prompt);

}  // namespace synods_cli
