// The live view's keys, read from the bytes a terminal sends.
#include "keys.h"

namespace synods_cli {
namespace {

// A control sequence ends with a byte from '@' to '~'; the bytes before are its parameters.
bool ends_sequence(char byte) {
    return byte >= '@' && byte <= '~';
}

}  // namespace

std::vector<KeyPress> parse_keys(std::string_view bytes) {
    std::vector<KeyPress> keys;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char byte = bytes[at];
        if (byte == '\r' || byte == '\n') {
            keys.push_back({Key::enter, 0});
            continue;
        }
        if (byte != '\x1b') {
            keys.push_back({Key::character, byte});
            continue;
        }
        const bool sequence =
            at + 1 < bytes.size() && (bytes[at + 1] == '[' || bytes[at + 1] == 'O');
        if (!sequence) {
            keys.push_back({Key::escape, 0});
            continue;
        }
        std::size_t end = at + 2;
        while (end < bytes.size() && !ends_sequence(bytes[end])) ++end;
        if (end >= bytes.size()) {  // cut off: nothing of it is a key
            break;
        }
        const bool plain = end == at + 2;  // no parameters
        if (plain && bytes[end] == 'A') {
            keys.push_back({Key::up, 0});
        } else if (plain && bytes[end] == 'B') {
            keys.push_back({Key::down, 0});
        } else {
            keys.push_back({Key::other, 0});
        }
        at = end;
    }
    return keys;
}

}  // namespace synods_cli
