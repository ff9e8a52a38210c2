// The help's own texts: the epilog that ends `synods --help` (and so the man page), the footer
// that names the global options in each command's help, the version line, and how the help
// and usage errors are printed.
#pragma once

#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace synods_cli {

// Where the settings come from, HTTPS, 2-step verification, escaped texts, and the exit codes.
std::string help_epilog();

// "synods 2.2.0 (libsynods 2.2.0, OpenSSL 3.0.11)".
std::string version_text();

// Help as wide as the terminal, 80 columns elsewhere.
void print_help(const std::string& text);

// Each command's help names the global options it takes instead of repeating the epilog.
void name_global_options(CLI::App& app);

// The message on stderr with the pointer to --help; returns the usage exit code.
int usage_error(const std::string& message);

}  // namespace synods_cli
