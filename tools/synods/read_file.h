// Reading a whole file, or standard input, into memory.
#pragma once

#include <optional>
#include <string>

namespace synods_cli {

// The whole of the file at `path`, or nothing when it cannot be opened.
std::optional<std::string> read_file(const std::string& path);

// The whole of standard input, up to its end.
std::string read_standard_input();

}  // namespace synods_cli
