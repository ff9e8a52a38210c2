// Well-formed UTF-8 out of whatever bytes came in.
#include "synology/core/utf8.h"

#include <cstring>

#include "http_client/text_escape.h"

namespace synods {

namespace {

// Finds the bytes that are not well-formed UTF-8 and replaces them, and does the same for lone
// surrogates written as JSON escapes. utf8_step() judges one sequence, utf8_valid_prefix() strings
// such steps together, and append_utf8() alternates between copying a valid stretch and replacing
// one bad piece. mend_lone_surrogates() works on the escaped text instead, through escaped_unit().
// Nothing here keeps state, and reads are bounded by the end pointer, not by a terminator.
bool in(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

bool is_high_surrogate(long unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(long unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

long escaped_unit(const char* p, const char* end) {
    // The length test comes first, so p may equal end, as it does when a high surrogate is the
    // last thing in the text.
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
    long unit = 0;
    for (int i = 2; i < 6; ++i) {
        const int d = http::hex_value(p[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

Utf8Step utf8_step(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    std::size_t need;
    // The range of the second byte; every later one is 80..BF.
    unsigned char low = 0x80, high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        need = 1;
    } else if (in(lead, 0xE0, 0xEF)) {
        need = 2;
        // The narrowed ranges shut out second bytes that the general range would let through:
        // after E0 and F0 the overlong forms, after ED the surrogates D800 to DFFF, after F4
        // anything above U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each is a bad piece
        // of one byte.
        return Utf8Step{1, false};
    }
    std::size_t got = 1;
    while (got <= need && p + got < end) {
        const unsigned char c = p[got];
        if (got == 1 ? !in(c, low, high) : !in(c, 0x80, 0xBF)) break;
        ++got;
    }
    // got counts the lead byte too. For E2 82 41, need is 2 and the loop stops at 41 with got at
    // 2, so two bytes are bad and 41 is read afresh as a letter.
    return got == need + 1 ? Utf8Step{got, true} : Utf8Step{got, false};
}

std::size_t utf8_valid_prefix(const char* text, std::size_t len) {
    const auto* start = reinterpret_cast<const unsigned char*>(text);
    const auto* p = start;
    const auto* end = start + len;
    while (p < end) {
        // ASCII must be passed over here: utf8_step() expects a byte of 0x80 or above and would
        // call a letter invalid.
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const Utf8Step step = utf8_step(p, end);
        if (!step.valid) break;
        p += step.len;
    }
    return static_cast<std::size_t>(p - start);
}

void append_utf8(std::string& out, const char* text, std::size_t len) {
    const char* end = text + len;
    while (text < end) {
        const std::size_t good = utf8_valid_prefix(text, static_cast<std::size_t>(end - text));
        out.append(text, good);
        text += good;
        // utf8_step() reads its first byte unchecked, so it must not be called at the end.
        if (text == end) break;
        const Utf8Step bad = utf8_step(reinterpret_cast<const unsigned char*>(text),
                                       reinterpret_cast<const unsigned char*>(end));
        out.append(kReplacement, kReplacementLen);
        text += bad.len;
    }
}

void mend_lone_surrogates(char* json, std::size_t len) {
    char* p = json;
    char* const end = json + len;
    while ((p = static_cast<char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p))))) {
        const long unit = escaped_unit(p, end);
        if (unit < 0) {
            // Another escape (or a stray backslash): skip it and what it escapes.
            p += end - p >= 2 ? 2 : 1;
            continue;
        }
        if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(p + 6, end))) {
            p += 12;
            continue;
        }
        // Four hex digits replace four, so the length stays the same and the text can be mended in
        // place.
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) std::memcpy(p + 2, "fffd", 4);
        p += 6;
    }
}

}  // namespace synods
