// Writing control bytes of outside text as \xNN.
#include "http_client/text_escape.h"

namespace synods::http {

// Copies text byte by byte, expanding each control byte to four characters: a newline becomes
// \x0A.
std::string escape_controls(const char* text, std::size_t len) {
    std::string out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        // As a signed char, UTF-8 bytes from 0x80 up would be negative and get escaped.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace synods::http
