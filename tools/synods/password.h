// Where the password comes from: a file, the environment or a prompt, never the command line.
#pragma once

#include <optional>
#include <string>

namespace synods_cli {

// The password from `file` when given, else from SYNODS_PASSWORD, else typed at a prompt
// without echo when standard input is a terminal. Nothing when no source has one; a file
// that cannot be read throws std::runtime_error with the reason.
std::optional<std::string> find_password(const std::string& file);

}  // namespace synods_cli
