#include "torrent_meta.h"

#include <charconv>

namespace synods_sim {
namespace {

// Deep enough for any real torrent, shallow enough that hostile nesting cannot exhaust the stack.
constexpr int kMaxDepth = 32;

struct Cursor {
    std::string_view text;
    std::size_t pos = 0;
    int depth = 0;
};

char peek(const Cursor& c) {
    return c.pos < c.text.size() ? c.text[c.pos] : '\0';
}

bool consume(Cursor& c, char expected) {
    if (peek(c) != expected) return false;
    ++c.pos;
    return true;
}

// Digits up to `end`, as a non-negative integer with an optional minus sign.
std::optional<std::int64_t> read_number(Cursor& c, char end) {
    const std::size_t stop = c.text.find(end, c.pos);
    if (stop == std::string_view::npos || stop == c.pos) return std::nullopt;
    std::int64_t value = 0;
    const char* first = c.text.data() + c.pos;
    const char* last = c.text.data() + stop;
    const auto [ptr, error] = std::from_chars(first, last, value);
    if (error != std::errc() || ptr != last) return std::nullopt;
    c.pos = stop + 1;
    return value;
}

std::optional<std::int64_t> read_integer(Cursor& c) {
    if (!consume(c, 'i')) return std::nullopt;
    return read_number(c, 'e');
}

std::optional<std::string_view> read_string(Cursor& c) {
    const auto length = read_number(c, ':');
    if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > c.text.size() - c.pos) {
        return std::nullopt;
    }
    const auto text = c.text.substr(c.pos, static_cast<std::size_t>(*length));
    c.pos += text.size();
    return text;
}

// Reads a list, letting `read_item` read each element; false on malformed input.
template <typename ReadItem>
bool read_list(Cursor& c, ReadItem&& read_item) {
    if (c.depth >= kMaxDepth || !consume(c, 'l')) return false;
    ++c.depth;
    while (peek(c) != 'e') {
        if (peek(c) == '\0' || !read_item()) return false;
    }
    --c.depth;
    return consume(c, 'e');
}

// Reads a dictionary, letting `read_entry` read the value of each key.
template <typename ReadEntry>
bool read_dict(Cursor& c, ReadEntry&& read_entry) {
    if (c.depth >= kMaxDepth || !consume(c, 'd')) return false;
    ++c.depth;
    while (peek(c) != 'e') {
        const auto key = read_string(c);
        if (!key || !read_entry(*key)) return false;
    }
    --c.depth;
    return consume(c, 'e');
}

bool skip_value(Cursor& c) {
    switch (peek(c)) {
        case 'i': return read_integer(c).has_value();
        case 'l': return read_list(c, [&] { return skip_value(c); });
        case 'd': return read_dict(c, [&](std::string_view) { return skip_value(c); });
        default: return read_string(c).has_value();
    }
}

bool add_length(Cursor& c, TorrentMeta& meta) {
    const auto length = read_integer(c);
    if (!length || *length < 0 || *length > INT64_MAX - meta.size) return false;
    meta.size += *length;
    return true;
}

bool read_info(Cursor& c, TorrentMeta& meta) {
    return read_dict(c, [&](std::string_view key) {
        if (key == "name") {
            const auto name = read_string(c);
            if (name) meta.name = std::string(*name);
            return name.has_value();
        }
        if (key == "length") return add_length(c, meta);
        if (key != "files") return skip_value(c);
        return read_list(c, [&] {
            return read_dict(c, [&](std::string_view file_key) {
                return file_key == "length" ? add_length(c, meta) : skip_value(c);
            });
        });
    });
}

}  // namespace

std::optional<TorrentMeta> read_torrent_meta(std::string_view bytes) {
    Cursor c{bytes};
    TorrentMeta meta;
    bool has_info = false;
    const bool ok = read_dict(c, [&](std::string_view key) {
        if (key != "info") return skip_value(c);
        has_info = true;
        return read_info(c, meta);
    });
    if (!ok || !has_info || meta.name.empty()) return std::nullopt;
    return meta;
}

}  // namespace synods_sim
