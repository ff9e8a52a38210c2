// Shell completion scripts for bash and zsh, made from the command line's own description so
// that they name every command and option there is.
#pragma once

#include <string>
#include <vector>

namespace synods_cli {

struct CompletedOption {
    std::string name;  // "--status", "-v"
    std::string help;
    bool takes_value = false;
};

struct CompletedCommand {
    std::string name;
    std::string help;
    std::vector<CompletedOption> options;
};

// The script for `shell` ("bash" or "zsh"); "" for another shell.
std::string completion_script(const std::string& shell, const std::vector<CompletedOption>& globals,
                              const std::vector<CompletedCommand>& commands);

}  // namespace synods_cli
