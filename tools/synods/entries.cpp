// How each entry of a command fared, on stdout, stderr or as JSON; printing library results.
#include "entries.h"

#include <synods.h>

#include <cstring>
#include <iostream>

#include "format.h"
#include "json_read.h"
#include "terminal.h"

namespace synods_cli {

namespace {

// Words library outcomes for people and for scripts. Result copies the library's last error,
// result_json() turns it into members of a JSON object, and print_entry_failure() puts a message
// on stderr under the entry's name. print_result() handles a whole library result, either passed
// through or rendered.
const char* kind_word(int kind) {
    switch (kind) {
        case DS_ERR_ARGUMENT: return "argument";
        case DS_ERR_NOT_CONNECTED: return "not_connected";
        case DS_ERR_TRANSPORT: return "transport";
        case DS_ERR_PROTOCOL: return "protocol";
        case DS_ERR_NAS: return "nas";
        case DS_ERR_MEMORY: return "memory";
        default: return "internal";
    }
}

}  // namespace

void print_json(const std::string& text) {
    std::cout << text << '\n';
}

void print_json(const char* text) {
    std::cout.write(text, static_cast<std::streamsize>(std::strlen(text))) << '\n';
}

void print_ok() {
    print_json(R"({"ok":true})");
}

std::string without_entry(const std::string& message, const std::string& entry) {
    // The closing space keeps "dbid_1" from matching a message about "dbid_12".
    const std::string named = "Task " + entry + " ";
    return message.rfind(named, 0) == 0 ? message.substr(named.size()) : message;
}

// Call it right after the library call it reports on, since the next one may replace the last
// error.
Result Result::of_last_call(bool ok) {
    if (ok) return {};
    return {false, ds_last_error(), ds_last_nas_code(), ds_last_error_kind()};
}

// Gives members without braces, so callers can put their own beside them. A failure without a NAS
// code has "code":null, not 0.
std::string result_json(const Result& r) {
    return std::string("\"ok\":") + (r.ok ? "true" : "false") +
           ",\"error\":" + (r.ok ? "null" : json_string(r.error)) +
           ",\"code\":" + (r.ok || r.code == 0 ? "null" : std::to_string(r.code)) +
           ",\"kind\":" + (r.ok ? "null" : json_string(kind_word(r.kind)));
}

void print_entry_failure(const std::string& entry, const std::string& message) {
    std::cerr << "synods: " << (entry.empty() ? "\"\"" : terminal_safe(entry)) << ": "
              << terminal_safe(without_entry(message, entry)) << '\n';
}

int print_result(const Options& options, const char* text,
                 const std::function<std::string(yyjson_val* root)>& render) {
    if (options.json) {
        std::cout << text << '\n';
    } else {
        // doc owns the tree that root points into, so it must outlive render(), which also
        // supplies its own line ends.
        const Doc doc = parse_json(text);
        std::cout << render(yyjson_doc_get_root(doc.get()));
    }
    return kOk;
}

}  // namespace synods_cli
