// The help's texts and how help and usage errors are printed.
#include "help.h"

#include <openssl/crypto.h>
#include <synods.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli.h"
#include "exit_codes.h"
#include "format.h"
#include "terminal.h"

namespace synods_cli {
namespace {

// Paragraphs are single lines: the help is wrapped to the terminal when printed.
constexpr const char* kSettingsHelp =
    "\n"
    "Each setting comes from the first of: the command line (a repeated option takes its last "
    "value), the environment (SYNODS_HOST, SYNODS_PORT, SYNODS_USER, SYNODS_PASSWORD, "
    "SYNODS_PIN, SYNODS_TLS, SYNODS_PROFILE; an empty variable counts as unset), the profile's "
    "section of the config file, the config file's top. The config file "
    "($XDG_CONFIG_HOME/synods/config, else ~/.config/synods/config, or --config FILE) holds "
    "\"key = value\" lines with the keys host, port, user, password-file, timeout, https, pin, "
    "remember-device and json, and a [NAME] section per profile, chosen with --profile NAME. "
    "An unknown key or a line of another shape is an error naming the file and line.\n"
    "\n"
    "HTTPS: --https verifies the NAS's certificate against the system's trust store "
    "(SSL_CERT_FILE and SSL_CERT_DIR name others). For the NAS's own self-signed certificate, "
    "run `synods cert`, compare the fingerprint with the NAS's, and pass the --pin it prints. "
    "SYNODS_TLS=verify is --https; SYNODS_TLS=pin with SYNODS_PIN is --pin.\n"
    "\n"
    "2-step verification: --otp CODE, or the code is asked for when the NAS wants one and "
    "standard input is a terminal. With --remember-device the device id the NAS then hands out "
    "is kept in $XDG_CONFIG_HOME/synods/devices (one line per host, port and account, readable "
    "by you only) and later logins use it instead of a code. watch and wait keep their "
    "connection open and log in again when the NAS ends the session.\n"
    "\n"
    "Texts from the NAS are shown with control characters escaped (\\x1b, \\u{202E}); --json "
    "prints the library's text unchanged. `synods help COMMAND` shows a command's help; "
    "`synods completion bash|zsh` prints a completion script.\n"
    "\n";

// The global options a command takes, named in its help instead of the whole footer.
constexpr const char* kNasOptions =
    "Global options: --host, --port, --user, --password-file, --timeout, --https, --pin, --otp, "
    "--remember-device, --profile, --config, --json, -v (synods --help says what they do; "
    "synods help shows it too).";
constexpr const char* kCertOptions =
    "Global options: --host, --port, --timeout, --profile, --config, --json, -v (synods --help "
    "says what they do).";

}  // namespace

// Joins the settings text to the exit codes from exit_codes_help(). The first ends in an empty
// line, so the codes start a paragraph of their own; keep that ending when editing the text.
std::string help_epilog() {
    return kSettingsHelp + exit_codes_help();
}

// Callers hand in the message raw, as the escaping happens here, and can return the result
// directly as the exit code. It goes to stderr, so output piped from stdout stays free of it.
int usage_error(const std::string& message) {
    std::cerr << "synods: " << terminal_safe(message)
              << "\nRun with --help for more information.\n";
    return kUsage;
}

// The tool's own version is fixed when it is built, while ds_version() and OpenSSL_version() ask
// the libraries in use at run time, so a shared library replaced later shows up here.
// OPENSSL_VERSION_STRING selects the bare number, without name or date.
std::string version_text() {
    return std::string("synods ") + SYNODS_TOOL_VERSION + " (libsynods " + ds_version() +
           ", OpenSSL " + OpenSSL_version(OPENSSL_VERSION_STRING) + ")";
}

void print_help(const std::string& text) {
    // A width of 0 counts as unknown and becomes 80, so wrap_help() is never asked to wrap to no
    // columns.
    const std::size_t columns = terminal_size().columns;
    std::cout << wrap_help(text, columns > 0 ? columns : 80);
}

// Must run after the commands have been added to `app`, because it visits those that exist at the
// time of the call. It goes two levels deep: commands and their direct subcommands.
void name_global_options(CLI::App& app) {
    // The empty filter makes CLI11 return the subcommands that are defined; the call without an
    // argument would return only those met while parsing the command line.
    for (CLI::App* command : app.get_subcommands({})) {
        const std::string name = command->get_name();
        const bool local = name == "help" || name == "completion";
        // help and completion get an empty footer, cert the shorter list without the login and TLS
        // options, and other commands the full list. A command added later falls into the last
        // group unless it is named here.
        command->footer(local ? "" : name == "cert" ? kCertOptions : kNasOptions);
        for (CLI::App* inner : command->get_subcommands({})) inner->footer(kNasOptions);
    }
}

}  // namespace synods_cli
