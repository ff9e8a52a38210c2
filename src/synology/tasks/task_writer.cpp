// The library's JSON text writer of the record and the task in full: bytes
// as yyjson would write them, straight into the result buffer.
#include "synology/tasks/task_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include "http_client/text_escape.h"
#include "synology/core/json_bytes.h"
#include "synology/core/utf8.h"

namespace synods {

namespace {

std::size_t text_bytes(std::initializer_list<Text> texts) {
    std::size_t n = 0;
    for (const Text& t : texts) n += t.len;
    return n;
}

}  // namespace

char* write_real(char* out, double d) {
    if (!std::isfinite(d)) {
        // No reply read gives one; written as yyjson writes them when asked to.
        const char* text = std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
        const std::size_t len = std::strlen(text);
        std::memcpy(out, text, len);
        return out + len;
    }
    // The shortest digits that read back as d, and their exponent.
    char sci[32];
    const char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
    const char* p = sci;
    if (*p == '-') *out++ = *p++;
    char digits[20] = {};
    int count = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') digits[count++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    // As yyjson writes a real: plain from 1e-6 up to 1e21 (".0" after a
    // whole number), else the digits with "e" and the exponent.
    if (exponent >= -6 && exponent < 21) {
        if (exponent < 0) {
            *out++ = '0';
            *out++ = '.';
            for (int i = -1; i > exponent; --i) *out++ = '0';
            std::memcpy(out, digits, static_cast<std::size_t>(count));
            return out + count;
        }
        const int whole = exponent + 1;
        for (int i = 0; i < whole; ++i) *out++ = i < count ? digits[i] : '0';
        *out++ = '.';
        if (count <= whole) {
            *out++ = '0';
            return out;
        }
        std::memcpy(out, digits + whole, static_cast<std::size_t>(count - whole));
        return out + (count - whole);
    }
    *out++ = digits[0];
    if (count > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, static_cast<std::size_t>(count - 1));
        out += count - 1;
    }
    *out++ = 'e';
    return std::to_chars(out, out + 8, exponent).ptr;
}

std::size_t room_of(const TaskRecord& r) {
    return object_room(23, text_bytes({r.id, r.title, r.status, r.type, r.destination, r.username,
                                       r.error_detail, r.uri}));
}

std::size_t room_of(const FileEntry& f) {
    return object_room(6, text_bytes({f.name, f.priority}));
}

std::size_t room_of(const TrackerEntry& t) {
    return object_room(5, text_bytes({t.url, t.status}));
}

std::size_t room_of(const PeerEntry& p) {
    return object_room(5, text_bytes({p.address, p.agent}));
}

namespace {

// The bytes of a word that need a look of their own: a control byte, a
// quote, a backslash, anything outside ASCII.
std::uint64_t special_bytes(std::uint64_t v) {
    return quotes_or_backslashes(v) | control_bytes(v) | high_bytes(v);
}

bool plain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The text of one string, escaped as yyjson escapes it, from w; returns
// the end. Invalid UTF-8 sequences become U+FFFD.
char* write_text(char* w, Text t) {
    *w++ = '"';
    const auto* p = reinterpret_cast<const unsigned char*>(t.str);
    const auto* end = p + t.len;
    while (p < end) {
        // Plain bytes go eight at a time, each word copied whole and the
        // first byte that needs a look found from its mask: the room of a
        // text (six bytes for each of its bytes) holds the word's overhang.
        while (end - p >= 8) {
            const std::uint64_t v = load_word(p);
            std::memcpy(w, &v, 8);
            const std::uint64_t special = special_bytes(v);
            if (special == 0) {
                p += 8;
                w += 8;
                continue;
            }
            const int plain_bytes = __builtin_ctzll(special) / 8;
            p += plain_bytes;
            w += plain_bytes;
            break;
        }
        while (p < end && plain(*p)) *w++ = static_cast<char>(*p++);
        if (p == end) break;
        const unsigned char c = *p;
        if (c >= 0x80) {
            const Utf8Step step = utf8_step(p, end);
            if (step.valid) {
                std::memcpy(w, p, step.len);
                w += step.len;
            } else {
                std::memcpy(w, kReplacement, kReplacementLen);
                w += kReplacementLen;
            }
            p += step.len;
            continue;
        }
        ++p;
        *w++ = '\\';
        switch (c) {
            case '"': *w++ = '"'; break;
            case '\\': *w++ = '\\'; break;
            case '\b': *w++ = 'b'; break;
            case '\t': *w++ = 't'; break;
            case '\n': *w++ = 'n'; break;
            case '\f': *w++ = 'f'; break;
            case '\r': *w++ = 'r'; break;
            default:
                *w++ = 'u';
                *w++ = '0';
                *w++ = '0';
                *w++ = http::kHexDigits[c >> 4];
                *w++ = http::kHexDigits[c & 15];
        }
    }
    *w++ = '"';
    return w;
}

// JSON text, byte for byte what yyjson writes of a document of the same
// members whose texts had each invalid UTF-8 sequence replaced by U+FFFD:
// the same escapes, the same numbers. Each object is written into room
// reserved for the whole of it.
//
// Every member is written through a local pointer, stored back once: a
// store of a char may alias anything, so a pointer kept in the object
// would be read again after every byte written.
class TextOut {
  public:
    explicit TextOut(http::Buffer& buf) : buf_(buf) {}

    void open_object(std::size_t room) {
        reserve(room + 1);
        char* w = w_;
        if (!first_) *w++ = ',';
        *w++ = '{';
        w_ = w;
        first_ = true;
    }
    void close_object() {
        *w_++ = '}';
        first_ = false;
    }
    void open_list(Key key) {
        reserve(key.len + 8);
        char* w = name(w_, key);
        *w++ = '[';
        w_ = w;
        first_ = true;
    }
    void close_list() {
        reserve(1);
        *w_++ = ']';
        first_ = false;
    }
    void text(Key key, Text t) { w_ = write_text(name(w_, key), t); }
    void number(Key key, std::int64_t n) {
        char* w = name(w_, key);
        w_ = std::to_chars(w, w + 24, n).ptr;
    }
    void number(Key key, const Counter& c) {
        if (!c.digits.str) return number(key, c.value);
        char* w = name(w_, key);
        std::memcpy(w, c.digits.str, c.digits.len);
        w_ = w + c.digits.len;
    }
    void fraction(Key key, double d) { w_ = write_real(name(w_, key), d); }
    // Counts what was written into the buffer.
    void finish() {
        if (start_) buf_.commit(static_cast<std::size_t>(w_ - start_));
        start_ = w_ = nullptr;
    }

  private:
    void reserve(std::size_t bytes) {
        finish();
        start_ = w_ = buf_.tail(bytes);
        if (!w_) throw std::bad_alloc();
    }
    char* name(char* w, Key key) {
        if (!first_) *w++ = ',';
        first_ = false;
        *w++ = '"';
        std::memcpy(w, key.name, key.len);
        w += key.len;
        *w++ = '"';
        *w++ = ':';
        return w;
    }

    http::Buffer& buf_;
    char* start_ = nullptr;
    char* w_ = nullptr;
    bool first_ = true;
};

}  // namespace

namespace {

// Written whole or not at all: a failure leaves the buffer as it was.
template <class Emit>
void append_whole(http::Buffer& out, Emit emit) {
    const std::size_t before = out.size();
    try {
        TextOut text(out);
        emit(text);
        text.finish();
    } catch (...) {
        out.truncate(before);
        throw;
    }
}

}  // namespace

void append_flattened_task(http::Buffer& out, yyjson_val* task) {
    append_whole(out, [&](TextOut& text) { emit_record(text, task); });
}

void append_record(http::Buffer& out, const TaskRecord& record) {
    append_whole(out, [&](TextOut& text) { emit_object(text, record); });
}

void append_task_details(http::Buffer& out, yyjson_val* task) {
    append_whole(out, [&](TextOut& text) { emit_details(text, task); });
}

}  // namespace synods
