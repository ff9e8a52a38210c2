// The calling thread's error text, kind and NAS code, and the exported
// readers of the library's state that change nothing.
#include "synology/core/errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "export_api.h"
#include "http_client/text_escape.h"
#include "synods_version.h"

namespace synods {

namespace {

// Keeps one failure per thread as text, kind and NAS code, so threads never overwrite each
// other's. Both setters end in store_error, which formats, escapes and cuts the text before
// replacing all three values together; clear_error resets them together. The exported readers
// return this state without clearing it, so a host can read text, kind and code in any order.
thread_local char tl_last_error[1024];
thread_local Kind tl_error_kind = Kind::Ok;
thread_local int tl_nas_code = 0;

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of text[0, len) without the UTF-8 sequence, if any, that a cut
// at len split.
std::size_t char_boundary(const char* text, std::size_t len) {
    std::size_t start = len;
    // A sequence holds at most three bytes after its lead.
    while (start > 0 && len - start < 3 && is_continuation(text[start - 1])) --start;
    if (start == 0) return len;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    // The lead byte tells how long the sequence should be. If a cut leaves only E2 82 of "€" (E2
    // 82 AC), need is 3 but 2 bytes remain, so both are dropped.
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > len - (start - 1) ? start - 1 : len;
}

__attribute__((format(printf, 3, 0))) void store_error(Kind kind, int code, const char* fmt,
                                                       va_list ap) {
    // Formatted in a local buffer because an argument may point into tl_last_error, which has to
    // stay readable until formatting is done.
    char text[sizeof tl_last_error];
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    const bool cut_once = n >= static_cast<int>(sizeof text);
    const std::string safe = http::escape_controls(text, std::strlen(text));
    std::size_t keep = std::min(safe.size(), sizeof tl_last_error - 1);
    // Text can be cut twice: by vsnprintf, or here after escaping made it longer. With 1000 bytes,
    // 10 of them control bytes written as \xNN, it grows to 1030 and 1023 are kept.
    if (cut_once || keep < safe.size()) keep = char_boundary(safe.data(), keep);
    std::memcpy(tl_last_error, safe.data(), keep);
    tl_last_error[keep] = '\0';
    tl_error_kind = kind;
    tl_nas_code = kind == Kind::Nas ? code : 0;
}

}  // namespace

Kind kind_of(http::Fault fault) {
    switch (fault) {
        case http::Fault::Argument: return Kind::Argument;
        case http::Fault::CutShort:
        case http::Fault::TooLarge:
        case http::Fault::NotHttp: return Kind::Protocol;
        case http::Fault::Memory: return Kind::Memory;
        // A fault not listed above counts as a transport failure, including one added to the enum
        // later.
        default: return Kind::Transport;
    }
}

void clear_error() {
    tl_last_error[0] = '\0';
    tl_error_kind = Kind::Ok;
    tl_nas_code = 0;
}

void set_error(Kind kind, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    store_error(kind, 0, fmt, ap);
    va_end(ap);
}

void set_nas_error(int code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    store_error(Kind::Nas, code, fmt, ap);
    va_end(ap);
}

const char* last_error() {
    // Points at the thread's own buffer, so the thread's next stored or cleared error changes the
    // text under the caller.
    return tl_last_error;
}

Kind last_error_kind() {
    return tl_error_kind;
}

int last_nas_code() {
    return tl_nas_code;
}

}  // namespace synods

using namespace synods;

SYNODS_API const char* ds_version(void) {
    return SYNODS_VERSION_STRING;
}

SYNODS_API const char* ds_last_error(void) {
    return last_error();
}

SYNODS_API int ds_last_error_kind(void) {
    return static_cast<int>(last_error_kind());
}

SYNODS_API int ds_last_nas_code(void) {
    return last_nas_code();
}
