// The config file's reader: strict "key = value" lines, top and [NAME] sections.
#include "config.h"

#include <algorithm>
#include <cctype>

namespace synods_cli {
namespace {

// Turns the text of a config file into a flat list of entries and answers lookups on that list.
// read_config() goes line by line: it cuts off the comment, then the blanks around the rest, and
// takes what is left as a section header or as a key with its value. Each entry carries the name
// of the last header before it, and the first line that breaks a rule throws, so a caller gets the
// whole list or none of it. The lookups only search the finished list.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A carriage return goes at the end only, so that lines ended by CRLF read like those ended by LF.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The line up to a comment: '#' at its start or after white space, outside quotes.
std::string_view without_comment(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Inside quotes a backslash takes the next character with it, so an escaped quote does not
        // end the quoting: in "a\" # b" the # still belongs to the value.
        if (quoted && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && line[i] == '#' && (i == 0 || is_blank(line[i - 1]))) {
            return line.substr(0, i);
        }
    }
    return line;
}

bool is_name(std::string_view text) {
    // isalnum() is undefined for negative values other than EOF, and a byte of UTF-8 text is
    // negative where char is signed, hence the cast.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// A quoted value undone, or a bare one as it is; nothing when the quotes do not close.
std::optional<std::string> value_of(std::string_view text) {
    // Empty text passes as a bare value, so "key =" sets the key to "". A quote anywhere else in a
    // bare value is refused.
    if (text.empty() || text.front() != '"') {
        if (text.find('"') != std::string_view::npos) return std::nullopt;
        return std::string(text);
    }
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        // Any escaped character stands for itself, so \n gives "n", not a line end.
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else if (text[i] == '"') {
            // Nothing may follow the closing quote: "a"b is refused.
            if (i + 1 != text.size()) return std::nullopt;
            return out;
        } else {
            out += text[i];
        }
    }
    return std::nullopt;
}

std::string where(const std::string& file, int line) {
    return file + ":" + std::to_string(line) + ": ";
}

}  // namespace

const std::vector<std::string>& config_keys() {
    static const std::vector<std::string> keys = {"host",    "port",  "user", "password-file",
                                                  "timeout", "https", "pin",  "remember-device",
                                                  "json"};
    return keys;
}

std::vector<ConfigEntry> read_config(std::string_view text, const std::string& file) {
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);  // a UTF-8 BOM
    std::vector<ConfigEntry> entries;
    std::string section;
    int number = 0;
    while (!text.empty()) {
        // The last line may lack a line end; find() then gives npos, and min() makes that the rest
        // of the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(without_comment(text.substr(0, end)));
        text.remove_prefix(std::min(end + 1, text.size()));
        ++number;
        if (line.empty()) continue;
        if (line.front() == '[') {
            const std::string_view name = trimmed(line.substr(1, line.size() - 1));
            // The test for ']' has to come first: it proves that name holds at least that bracket,
            // so name.size() - 1 cannot wrap around for a lone "[".
            if (line.back() != ']' || !is_name(trimmed(name.substr(0, name.size() - 1)))) {
                throw ConfigError(where(file, number) + "not a section name: \"" +
                                  std::string(line) + "\"");
            }
            section = std::string(trimmed(name.substr(0, name.size() - 1)));
            entries.push_back({section, "", "", number});  // the section, even when empty
            continue;
        }
        const std::size_t equals = line.find('=');
        // Without '=' the whole line becomes the key, but the value is then empty of content and
        // the line is refused below.
        const std::string key(trimmed(line.substr(0, std::min(equals, line.size()))));
        const std::optional<std::string> value = equals == std::string_view::npos
                                                     ? std::nullopt
                                                     : value_of(trimmed(line.substr(equals + 1)));
        if (!value || !is_name(key)) {
            throw ConfigError(where(file, number) + "not \"key = value\" or \"[section]\"");
        }
        const auto& keys = config_keys();
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            std::string known;
            for (const auto& k : keys) known += (known.empty() ? "" : ", ") + k;
            throw ConfigError(where(file, number) + "unknown key \"" + key + "\" (known: " + known +
                              ")");
        }
        // Compares section names, not headers, so a section opened a second time still may not
        // repeat a key from its first part.
        for (const auto& e : entries) {
            if (e.section == section && e.key == key) {  // never "": that marks a section
                throw ConfigError(where(file, number) + "\"" + key +
                                  "\" given twice (first on line " + std::to_string(e.line) + ")");
            }
        }
        entries.push_back({section, key, *value, number});
    }
    return entries;
}

// A match in the profile's section returns at once, while one at the top is only remembered, since
// the section comes later in the file. An empty profile reads the top alone.
std::optional<ConfigEntry> config_value(const std::vector<ConfigEntry>& entries,
                                        const std::string& profile, const std::string& key) {
    std::optional<ConfigEntry> found;
    for (const auto& e : entries) {
        if (e.key != key) continue;
        if (!profile.empty() && e.section == profile) return e;
        if (e.section.empty()) found = e;
    }
    return found;
}

// Finds a section without keys too, through the entry that its header left.
bool has_section(const std::vector<ConfigEntry>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const ConfigEntry& e) { return e.section == name; });
}

// The match is exact and minds case: "True" gives nothing.
std::optional<bool> config_bool(const std::string& value) {
    for (const char* yes : {"true", "yes", "on", "1"}) {
        if (value == yes) return true;
    }
    for (const char* no : {"false", "no", "off", "0"}) {
        if (value == no) return false;
    }
    return std::nullopt;
}

}  // namespace synods_cli
