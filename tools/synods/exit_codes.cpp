// The exit codes' table written as the end of the help.
#include "exit_codes.h"

namespace synods_cli {

std::string exit_codes_help() {
    constexpr std::size_t kCodeWidth = 5;  // "130  ": the widest code and two spaces
    std::string text = "Exit codes:\n";
    for (const ExitCode& exit_code : kExitCodes) {
        const std::string code = std::to_string(exit_code.code);
        text += "  " + code + std::string(kCodeWidth - code.size(), ' ') + exit_code.when + '\n';
    }
    return text;
}

}  // namespace synods_cli
