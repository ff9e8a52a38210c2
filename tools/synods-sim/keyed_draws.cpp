// Numbers drawn from a key (a task's peers, a keyword's results), never from a position.
#include "keyed_draws.h"

namespace synods_sim {
namespace {

// splitmix64's finaliser: every bit of the input reaches every bit of the output.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

KeyedDraws::KeyedDraws(std::initializer_list<std::uint64_t> key) {
    // Chaining through mix makes the order of the parts count.
    for (const std::uint64_t part : key) state_ = mix(state_ ^ part);
}

std::uint64_t KeyedDraws::next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    return mix(state_);
}

std::int64_t KeyedDraws::between(std::int64_t low, std::int64_t high) {
    // Needs low <= high; between(3, 5) has span 3, so remainders 0 to 2 give 3 to 5.
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<std::int64_t>(next() % span);
}

double KeyedDraws::fraction() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

std::uint64_t text_key(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Where char is signed, bytes from 128 up would otherwise sign-extend into the upper bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace synods_sim
