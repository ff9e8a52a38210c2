// Where each setting comes from, in its order of precedence, and what follows from them.
#include "settings.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "config.h"
#include "devices.h"
#include "read_file.h"

namespace synods_cli {
namespace {

std::string default_config_path() {
    const std::string directory = config_directory();
    return directory.empty() ? "" : directory + "/config";
}

// A variable of the environment, when set and not empty.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The config file's entries: the file named by --config (which must exist), else the default
// one when it exists.
std::vector<ConfigEntry> load_config(const std::string& named, bool explicitly) {
    const std::string path = explicitly ? named : default_config_path();
    if (path.empty()) return {};
    const std::optional<std::string> text = read_file(path);
    if (!text) {
        if (explicitly) throw UsageError("cannot read the config file " + path);
        return {};
    }
    try {
        return read_config(*text, path);
    } catch (const ConfigError& e) {
        throw UsageError(e.what());
    }
}

int whole_number(const std::string& name, const std::string& text, const Bounds& bounds) {
    if (const auto problem = number_problem(name, text, bounds)) throw UsageError(*problem);
    return std::stoi(text);
}

bool yes_or_no(const ConfigEntry& entry, const std::string& file) {
    const std::optional<bool> value = config_bool(entry.value);
    if (!value) {
        throw UsageError(file + ":" + std::to_string(entry.line) + ": " + entry.key +
                         " must be true or false");
    }
    return *value;
}

}  // namespace

// Each setting from the first source that has it: the command line, the environment, the
// chosen profile's section of the config file, the file's top.
void resolve_settings(Options& options, const Given& given, const std::string& profile_option,
                      const std::string& config_option) {
    const std::string profile =
        given.profile->count() > 0 ? profile_option : environment("SYNODS_PROFILE").value_or("");
    const bool explicit_config = given.config->count() > 0;
    const std::vector<ConfigEntry> entries = load_config(config_option, explicit_config);
    const std::string file = explicit_config ? config_option : default_config_path();
    if (!profile.empty() && !has_section(entries, profile)) {
        throw UsageError("no profile \"" + profile + "\" in " + file);
    }
    const auto from_file = [&](const char* key) { return config_value(entries, profile, key); };
    const auto place = [&](const ConfigEntry& e) {
        return file + ":" + std::to_string(e.line) + ": " + e.key;
    };
    const auto text_setting = [&](CLI::Option* option, std::string& target, const char* variable,
                                  const char* key) {
        if (option->count() > 0) return;
        if (variable != nullptr) {
            if (auto value = environment(variable)) {
                target = *value;
                return;
            }
        }
        if (auto entry = from_file(key)) target = entry->value;
    };
    text_setting(given.host, options.host, "SYNODS_HOST", "host");
    text_setting(given.user, options.user, "SYNODS_USER", "user");
    text_setting(given.pin, options.pin, "SYNODS_PIN", "pin");
    // The password itself in the environment beats a password file of the config.
    if (given.password_file->count() == 0 && !environment("SYNODS_PASSWORD")) {
        if (auto entry = from_file("password-file")) options.password_file = entry->value;
    }
    if (given.port->count() == 0) {
        if (auto value = environment("SYNODS_PORT")) {
            options.port = whole_number("SYNODS_PORT", *value, kPortBounds);
        } else if (auto entry = from_file("port")) {
            options.port = whole_number(place(*entry), entry->value, kPortBounds);
        }
    }
    if (given.timeout->count() == 0) {
        if (auto entry = from_file("timeout")) {
            options.timeout = whole_number(place(*entry), entry->value, kTimeoutBounds);
        }
    }
    const std::pair<CLI::Option*, bool*> flags[] = {
        {given.https, &options.https},
        {given.remember_device, &options.remember_device},
        {given.json, &options.json}};
    for (const auto& [option, target] : flags) {
        if (option->count() > 0) continue;
        const std::string key = option->get_name().substr(2);
        if (auto entry = from_file(key.c_str())) *target = yes_or_no(*entry, file);
    }
}

// The transport from --https, --pin and SYNODS_TLS (a pin always pins), and the port that
// goes with it when none was given.
void choose_transport(Options& options, bool always_tls) {
    std::string mode;
    if (const char* env = std::getenv("SYNODS_TLS")) mode = env;
    if (!mode.empty() && mode != "verify" && mode != "pin") {
        throw UsageError("SYNODS_TLS must be verify or pin, not \"" + mode + "\"");
    }
    if (mode == "pin" && options.pin.empty()) {
        throw UsageError("SYNODS_TLS=pin needs the fingerprint: --pin or SYNODS_PIN");
    }
    if (!options.pin.empty()) {
        options.tls = Tls::pinned;
    } else if (options.https || mode == "verify") {
        options.tls = Tls::verified;
    }
    if (options.port == 0) options.port = options.tls != Tls::plain || always_tls ? 5001 : 5000;
}

// With --profile given more than once, the options of each profile named (each once, in the
// order given), for list and info; none otherwise.
std::vector<Nas> several_nases(const CLI::App& app, const Options& given_options, bool always_tls,
                               const Given& given, const std::string& config) {
    std::vector<std::string> names;
    for (const auto& name : given.profile->results()) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    if (names.size() < 2) return {};
    if (!app.got_subcommand("list") && !app.got_subcommand("info") &&
        !app.got_subcommand("exporter")) {
        throw UsageError("--profile may be given more than once only for list, info and exporter");
    }
    std::vector<Nas> nases;
    for (const auto& name : names) {
        Options options = given_options;  // as the command line gave them, before any profile
        resolve_settings(options, given, name, config);
        choose_transport(options, always_tls);
        nases.push_back({name, std::move(options)});
    }
    return nases;
}

}  // namespace synods_cli
