// UTF-8 as the library writes it: every result is well-formed, whatever bytes
// a reply carried (torrent names in legacy encodings are common).
#pragma once

#include <cstddef>
#include <string>

namespace synods {

// The bytes of the replacement character U+FFFD.
constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr std::size_t kReplacementLen = 3;

// What starts at p, a byte of 0x80 or above: a well-formed sequence of len
// bytes, or the maximal invalid subpart of len bytes (at least 1) that one
// replacement character stands for, as Unicode recommends.
struct Utf8Step {
    std::size_t len;
    bool valid;
};
Utf8Step utf8_step(const unsigned char* p, const unsigned char* end);

// The length of the longest well-formed start of text.
std::size_t utf8_valid_prefix(const char* text, std::size_t len);

// Appends text with each maximal invalid subpart replaced by U+FFFD (the
// same as Python's errors="replace").
void append_utf8(std::string& out, const char* text, std::size_t len);

// The code unit of a \uXXXX escape at p (p[0] the backslash), or -1 when
// the bytes up to end hold none.
long escaped_unit(const char* p, const char* end);

// Rewrites, in place, each \u escape of a UTF-16 surrogate that has no partner
// (a lone \ud800, a low half first) as \ufffd, so that such a text reads as
// one replacement character instead of failing the whole reply. JSON holds
// backslashes only inside strings, so no string boundaries need be known.
void mend_lone_surrogates(char* json, std::size_t len);

}  // namespace synods
