// Small text helpers shared by the transport and the library: hex digits
// both ways and the escaping of control bytes in messages.
#pragma once

#include <cstddef>
#include <string>

namespace synods::http {

// The upper-case hex digits, for writers of %XX, \xNN, \uXXXX and
// fingerprints.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of a hex digit of either case, or -1. Inline: chunk sizes and
// JSON escapes read it once a byte.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text with every control byte written as \xNN, so outside text placed in
// a message cannot start a line or a terminal sequence.
std::string escape_controls(const char* text, std::size_t len);

}  // namespace synods::http
