// The small bencode reader of torrent files: name, files and sizes, trackers.
#include "torrent_meta.h"

#include <charconv>

namespace synods_sim {
namespace {

// Deep enough for any real torrent, shallow enough that hostile nesting cannot exhaust the stack.
constexpr int kMaxDepth = 32;

// The reading position, shared by reference among the readers. It only views the caller's bytes,
// and `pos` never passes their end. A failed read may leave `pos` and `depth` midway, which is
// harmless because each failure ends the whole read.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;
    int depth = 0;
};

char peek(const Cursor& c) {
    // The end of input reads as '\0', which starts no bencode value, so callers need no bounds
    // check of their own.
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
    // Refuses a missing terminator and an empty number such as "ie".
    if (stop == std::string_view::npos || stop == c.pos) return std::nullopt;
    std::int64_t value = 0;
    const char* first = c.text.data() + c.pos;
    const char* last = c.text.data() + stop;
    const auto [ptr, error] = std::from_chars(first, last, value);
    // from_chars reports overflow as an error, and stopping before `last` means a stray character,
    // as in "1x:".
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
    // Comparing with the bytes left, rather than adding the length to `pos`, cannot overflow. In
    // "4:name" `pos` is 2 after the colon, 4 bytes are left and the length fits; "5:name" is
    // refused.
    if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > c.text.size() - c.pos) {
        return std::nullopt;
    }
    // The result points into the input, so it must be copied to outlive the caller's bytes.
    const auto text = c.text.substr(c.pos, static_cast<std::size_t>(*length));
    c.pos += text.size();
    return text;
}

// Reads a list, letting `read_item` read each element; false on malformed input.
template <typename ReadItem>
bool read_list(Cursor& c, ReadItem&& read_item) {
    // Lists and dictionaries share one depth count: 32 levels may be open at once and the next is
    // refused.
    if (c.depth >= kMaxDepth || !consume(c, 'l')) return false;
    ++c.depth;
    while (peek(c) != 'e') {
        // Without the end check, a truncated list would depend on `read_item` to fail.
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
        // `read_entry` must consume exactly one value, wanted or not, or the next key is read from
        // the wrong place. Truncated input ends here too, as read_string finds no length.
        if (!key || !read_entry(*key)) return false;
    }
    --c.depth;
    return consume(c, 'e');
}

// Steps over a value of any type, checking its form. The recursion is bounded by the depth limit
// in read_list and read_dict; anything that is not a number, list or dictionary must parse as a
// string.
bool skip_value(Cursor& c) {
    switch (peek(c)) {
        case 'i': return read_integer(c).has_value();
        case 'l': return read_list(c, [&] { return skip_value(c); });
        case 'd': return read_dict(c, [&](std::string_view) { return skip_value(c); });
        default: return read_string(c).has_value();
    }
}

bool add_length(Cursor& c, std::int64_t& total, std::int64_t* own = nullptr) {
    const auto length = read_integer(c);
    // `total` is never negative, so the subtraction cannot overflow: with a total of INT64_MAX -
    // 5, a length of 5 is accepted and 6 refused.
    if (!length || *length < 0 || *length > INT64_MAX - total) return false;
    total += *length;
    if (own) *own = *length;
    return true;
}

// A file's "path": its components, joined by "/".
bool read_path(Cursor& c, std::string& path) {
    return read_list(c, [&] {
        const auto component = read_string(c);
        if (!component) return false;
        // The list "l3:dir5:a.txte" becomes "dir/a.txt".
        if (!path.empty()) path += '/';
        path.append(component->data(), component->size());
        return true;
    });
}

bool read_files(Cursor& c, TorrentMeta& meta) {
    return read_list(c, [&] {
        TorrentFile file;
        const bool ok = read_dict(c, [&](std::string_view key) {
            // One call adds the length to the download's total and records it as this file's own.
            if (key == "length") return add_length(c, meta.size, &file.size);
            if (key == "path") return read_path(c, file.path);
            return skip_value(c);
        });
        // A file is kept only once its whole dictionary has been read.
        if (ok) meta.files.push_back(std::move(file));
        return ok;
    });
}

bool read_info(Cursor& c, TorrentMeta& meta, std::optional<std::int64_t>& single_length) {
    return read_dict(c, [&](std::string_view key) {
        if (key == "name") {
            const auto name = read_string(c);
            if (name) meta.name = std::string(*name);
            return name.has_value();
        }
        if (key == "length") {
            std::int64_t own = 0;
            if (!add_length(c, meta.size, &own)) return false;
            // Kept apart from meta.size, so that the caller can give the single file its size
            // after the whole dictionary is read.
            single_length = own;
            return true;
        }
        if (key == "files") return read_files(c, meta);
        return skip_value(c);
    });
}

void add_tracker(TorrentMeta& meta, std::string_view url) {
    // A linear search keeps the first appearance of each URL and so preserves the order.
    for (const auto& known : meta.trackers) {
        if (known == url) return;
    }
    if (!url.empty()) meta.trackers.emplace_back(url);
}

// "announce-list": a list of tiers, each a list of URLs.
bool read_announce_list(Cursor& c, TorrentMeta& meta) {
    return read_list(c, [&] {
        return read_list(c, [&] {
            const auto url = read_string(c);
            if (url) add_tracker(meta, *url);
            return url.has_value();
        });
    });
}

}  // namespace

std::optional<TorrentMeta> read_torrent_meta(std::string_view bytes) {
    Cursor c{bytes};
    TorrentMeta meta;
    bool has_info = false;
    std::optional<std::int64_t> single_length;
    // Tracker URLs in their final order, duplicates included; they pass through add_tracker once
    // the whole input is read.
    std::vector<std::string> tiers;
    const bool ok = read_dict(c, [&](std::string_view key) {
        if (key == "announce") {
            const auto url = read_string(c);
            if (url) tiers.insert(tiers.begin(), std::string(*url));
            return url.has_value();
        }
        if (key == "announce-list") {
            // A scratch object, used only for the trackers that read_announce_list collects.
            TorrentMeta listed;
            if (!read_announce_list(c, listed)) return false;
            tiers.insert(tiers.end(), listed.trackers.begin(), listed.trackers.end());
            return true;
        }
        if (key != "info") return skip_value(c);
        has_info = true;
        return read_info(c, meta, single_length);
    });
    if (!ok || !has_info || meta.name.empty()) return std::nullopt;
    // Keys come sorted, so "announce" is read before "announce-list"; it goes first anyway.
    for (const auto& url : tiers) add_tracker(meta, url);
    // Without a "files" list the download is one file: name "a.iso" and length 700 give the single
    // entry {"a.iso", 700}.
    if (meta.files.empty()) meta.files.push_back({meta.name, single_length.value_or(0)});
    return meta;
}

}  // namespace synods_sim
