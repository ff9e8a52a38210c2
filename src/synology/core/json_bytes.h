// The bytes of JSON text, looked at one at a time or eight at a time.
//
// The word functions give a mask with the high bit set in each byte of the
// word that they name (the usual bit tricks for a zero or small byte). The
// lowest bit set is exact; those above it may not be, since a borrow runs
// upward, so the mask says whether and where the first such byte is.
#pragma once

#include <cstdint>
#include <cstring>

namespace synods {

inline bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline std::uint64_t load_word(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

namespace word_bits {
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
}  // namespace word_bits

// The bytes of v that are c.
inline std::uint64_t bytes_equal(std::uint64_t v, unsigned char c) {
    const std::uint64_t x = v ^ (word_bits::kOnes * c);
    return (x - word_bits::kOnes) & ~x & word_bits::kHigh;
}

// The bytes of v below 0x20: control bytes.
inline std::uint64_t control_bytes(std::uint64_t v) {
    return (v - word_bits::kOnes * 0x20) & ~v & word_bits::kHigh;
}

// The bytes of v that are 0x80 or above: outside ASCII.
inline std::uint64_t high_bytes(std::uint64_t v) {
    return v & word_bits::kHigh;
}

// The bytes of v that end a string's plain run or start an escape.
inline std::uint64_t quotes_or_backslashes(std::uint64_t v) {
    return bytes_equal(v, '"') | bytes_equal(v, '\\');
}

}  // namespace synods
