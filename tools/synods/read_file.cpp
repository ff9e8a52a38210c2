// Reading a whole file, or standard input, into memory.
#include "read_file.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace synods_cli {

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_standard_input() {
    std::ostringstream text;
    text << std::cin.rdbuf();
    return text.str();
}

}  // namespace synods_cli
