// The config file: options by their long names, at the top for every run and in a [NAME]
// section per profile. Read strictly, so that a typo is an error naming its file and line
// instead of a setting silently ignored.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace synods_cli {

// The keys a config file may hold.
const std::vector<std::string>& config_keys();

struct ConfigEntry {
    std::string section;  // "" at the top
    std::string key;      // "" for the line that opens a section
    std::string value;    // quotes and escapes undone
    int line = 0;
};

// A fault of the file: "FILE:LINE: what".
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The entries of `text`, read from `file` (named in errors). Lines are "key = value"
// (a value in double quotes, with \" and \\, or bare), "[name]", blank, or a comment from '#';
// a '#' after white space outside quotes starts a comment too. Throws ConfigError on a line
// of another shape, an unknown key, or a key given twice in one section.
std::vector<ConfigEntry> read_config(std::string_view text, const std::string& file);

// The value of `key` for `profile`: its section's, else the top's.
std::optional<ConfigEntry> config_value(const std::vector<ConfigEntry>& entries,
                                        const std::string& profile, const std::string& key);

// Whether the file has a section of this name.
bool has_section(const std::vector<ConfigEntry>& entries, const std::string& name);

// A yes/no value ("true", "false", "yes", "no", "on", "off", "1", "0"); nothing otherwise.
std::optional<bool> config_bool(const std::string& value);

}  // namespace synods_cli
