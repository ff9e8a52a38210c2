// A text that may hold a secret (a password, a one-time code, a request body
// carrying them): zeroed before its memory goes back to the allocator.
#pragma once

#include <string.h>

#include <string>

namespace synods {

struct Wiped {
    std::string text;
    Wiped() = default;
    explicit Wiped(std::string t) : text(std::move(t)) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    // The whole capacity: bytes past the size may hold an earlier content.
    ~Wiped() { explicit_bzero(&text[0], text.capacity()); }
};

}  // namespace synods
