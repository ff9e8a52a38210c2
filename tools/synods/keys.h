// The keys of the live view, read from what a terminal sends: each byte of one read becomes a
// key, in order, so that keys typed quickly (or repeated by the keyboard) are none of them lost.
#pragma once

#include <string_view>
#include <vector>

namespace synods_cli {

enum class Key { none, up, down, enter, escape, other, character };
struct KeyPress {
    Key key = Key::none;
    char character = 0;
};

// The keys in `bytes`: the cursor keys in either mode (ESC [ A, ESC O A), Enter (CR or LF),
// a lone Escape, other escape sequences as Key::other, and any other byte as a character.
std::vector<KeyPress> parse_keys(std::string_view bytes);

}  // namespace synods_cli
