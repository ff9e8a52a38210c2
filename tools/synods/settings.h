// The settings of a run and where each comes from: the command line, the environment, the
// chosen profile's section of the config file, the file's top; the transport that follows from
// them; and the NASes of several profiles.
#pragma once

#include <string>
#include <vector>

#include "cli.h"
#include "input.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace synods_cli {

inline const Bounds kPortBounds{1, 65535};
inline const Bounds kTimeoutBounds{1, 300, "seconds"};

// The options that the environment and the config file may also set: whether the command
// line gave them decides which source wins.
struct Given {
    CLI::Option *host, *port, *user, *password_file, *timeout, *https, *pin, *remember_device,
        *json, *profile, *config;
};

// Each setting of `options` the command line did not give, from the first source that has it.
// UsageError for a profile that is not in the file, a config file that cannot be read or a
// value that is not one of the setting's.
void resolve_settings(Options& options, const Given& given, const std::string& profile_option,
                      const std::string& config_option);

// The transport from --https, --pin and SYNODS_TLS, and the port that goes with it.
void choose_transport(Options& options, bool always_tls);

// With --profile given more than once, the settings of each profile named, from `options` as
// the command line gave them; none otherwise.
std::vector<Nas> several_nases(const CLI::App& app, const Options& options, bool always_tls,
                               const Given& given, const std::string& config);

}  // namespace synods_cli
