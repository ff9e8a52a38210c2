// The reader of plain tasks: the members a record is made of, read in one
// pass over a task's bytes, for tasks in plain JSON; anything else is left
// to yyjson.
//
// It reads a task only when yyjson would read the same bytes alike: every
// text it takes is either kept as its bytes (no escape, no control byte;
// other bytes are kept as they are by both) or decoded as yyjson decodes it
// (simple escapes and \u escapes that are no surrogate), every number is an
// integer that fits, and the first member of each name counts, as it does
// for the document's readers. Whatever it does not take, it leaves whole.
#include "synology/tasks/task_plain_read.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "synology/core/json_bytes.h"
#include "synology/core/utf8.h"
#include "synology/tasks/task_keys.h"

namespace synods {

namespace {

// Deeper tasks are rare enough to leave to yyjson.
constexpr int kMaxDepth = 16;
// 18 digits always fit 63 bits.
constexpr std::size_t kMaxDigits = 18;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// No name looked for is longer.
constexpr std::size_t kNameWords = 3;
constexpr std::size_t kMaxName = 8 * kNameWords;

// A name as whole words, zero past its end, and the mask of its bytes, so
// that comparing takes no branch per byte.
struct Name {
    std::uint64_t words[kNameWords];
    std::uint64_t masks[kNameWords];
};

constexpr Name name_of(const char* text, std::size_t len) {
    Name n{};
    for (std::size_t i = 0; i < len && i < kMaxName; ++i) {
        n.words[i / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i]))
                          << (8 * (i % 8));
        n.masks[i / 8] |= std::uint64_t{0xff} << (8 * (i % 8));
    }
    return n;
}

// Where the members of an object go: the task's own, its first
// "additional", that one's first "transfer" or "detail", or nowhere.
enum class Level { Task, Additional, Transfer, Detail, None };

// A name's place in a small table: no two names of one level share it.
constexpr std::size_t kSlots = 64;
constexpr std::size_t slot_of(const char* name, std::size_t len) {
    return (len + static_cast<unsigned char>(name[0]) + static_cast<unsigned char>(name[len - 1])) %
           kSlots;
}

// Which of a level's names each slot holds (-1: none), and the names.
template <std::size_t N>
struct KeyIndex {
    short at[kSlots];
    Name names[N];
    bool unique;
};

template <std::size_t N>
constexpr KeyIndex<N> index_of(const Key (&keys)[N]) {
    KeyIndex<N> index{};
    index.unique = true;
    for (auto& at : index.at) at = -1;
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t slot = slot_of(keys[i].name, keys[i].len);
        if (index.at[slot] != -1 || keys[i].len > kMaxName) index.unique = false;
        index.at[slot] = static_cast<short>(i);
        index.names[i] = name_of(keys[i].name, keys[i].len);
    }
    return index;
}

constexpr auto kTaskIndex = index_of(kTaskKeys);
constexpr auto kAdditionalIndex = index_of(kAdditionalKeys);
constexpr auto kTransferIndex = index_of(kTransferKeys);
constexpr auto kDetailIndex = index_of(kDetailKeys);
static_assert(kTaskIndex.unique && kAdditionalIndex.unique && kTransferIndex.unique &&
              kDetailIndex.unique);

struct Table {
    const Key* keys;
    const short* at;
    const Name* names;
    FieldValue* fields;

    // The field a member's name is for, or -1. end bounds the bytes that
    // may be read after the name.
    int find(const char* name, std::size_t len, const char* end) const {
        if (!keys || len == 0 || len > kMaxName) return -1;
        const int i = at[slot_of(name, len)];
        if (i < 0 || keys[i].len != len) return -1;
        if (end - name < static_cast<std::ptrdiff_t>(kMaxName))
            return std::memcmp(keys[i].name, name, len) == 0 ? i : -1;
        const Name& want = names[i];
        std::uint64_t differ = 0;
        for (std::size_t w = 0; w < kNameWords; ++w) {
            std::uint64_t word;
            std::memcpy(&word, name + 8 * w, 8);
            differ |= (word ^ want.words[w]) & want.masks[w];
        }
        return differ == 0 ? i : -1;
    }
};

template <std::size_t N>
Table table_of(const Key (&keys)[N], const KeyIndex<N>& index, FieldValue* fields) {
    return {keys, index.at, index.names, fields};
}

class PlainReader {
  public:
    PlainReader(const char* p, const char* end, TaskFields& out, char* scratch)
        : p_(p), end_(end), out_(out), scratch_(scratch) {}

    const char* task() {
        if (p_ == end_ || *p_ != '{') return nullptr;
        FieldValue top;
        return value(top, Level::Task) ? p_ : nullptr;
    }

  private:
    Table table(Level level) const {
        switch (level) {
            case Level::Task: return table_of(kTaskKeys, kTaskIndex, out_.top);
            case Level::Additional:
                return table_of(kAdditionalKeys, kAdditionalIndex, out_.additional);
            case Level::Transfer: return table_of(kTransferKeys, kTransferIndex, out_.transfer);
            case Level::Detail: return table_of(kDetailKeys, kDetailIndex, out_.detail);
            case Level::None: break;
        }
        return {nullptr, nullptr, nullptr, nullptr};
    }

    // The level of the members of an object that is the value of field i.
    static Level inner(Level level, std::size_t i) {
        if (level == Level::Task && i == kAdditional) return Level::Additional;
        if (level == Level::Additional) return i == kTransfer ? Level::Transfer : Level::Detail;
        return Level::None;
    }

    // Steps over white space; false at the end of the bytes.
    bool skip_space() {
        while (p_ < end_ && is_json_space(*p_)) ++p_;
        return p_ < end_;
    }

    // A text, p_ at its opening quote: its bytes where it has no escape,
    // else decoded into the scratch room. *decoded says which.
    bool text(const char** str, std::size_t* len, bool* decoded) {
        const char* from = ++p_;
        while (end_ - p_ >= 8) {
            const std::uint64_t v = load_word(p_);
            const std::uint64_t special = quotes_or_backslashes(v) | control_bytes(v);
            if (special == 0) {
                p_ += 8;
                continue;
            }
            p_ += __builtin_ctzll(special) / 8;
            return end_text(from, str, len, decoded);
        }
        while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
            ++p_;
        return p_ < end_ && end_text(from, str, len, decoded);
    }

    // At the byte that ends a text's plain run: a quote closes it, a
    // backslash starts its escapes, and a control byte leaves it to yyjson.
    bool end_text(const char* from, const char** str, std::size_t* len, bool* decoded) {
        *decoded = *p_ == '\\';
        if (*decoded) return decode_text(from, str, len);
        if (*p_ != '"') return false;
        *str = from;
        *len = static_cast<std::size_t>(p_ - from);
        ++p_;
        return true;
    }

    // The rest of a text, p_ at its first backslash, decoded as yyjson
    // decodes it into the scratch room. A surrogate (lone or paired) and an
    // escape yyjson refuses leave the text to yyjson, as does a text too
    // large for the room.
    // Out of line: most texts have no escape, and the common path stays small.
    __attribute__((noinline)) bool decode_text(const char* from, const char** str,
                                               std::size_t* len) {
        char* const start = scratch_ + scratch_used_;
        char* const limit = scratch_ + kScratch;
        const auto run = static_cast<std::size_t>(p_ - from);
        if (static_cast<std::size_t>(limit - start) < run) return false;
        std::memcpy(start, from, run);
        char* w = start + run;
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            // The longest escape decodes to three bytes.
            if (c < 0x20 || limit - w < 3) return false;
            if (c == '"') {
                ++p_;
                *str = start;
                *len = static_cast<std::size_t>(w - start);
                scratch_used_ = static_cast<std::size_t>(w - scratch_);
                return true;
            }
            if (c != '\\') {
                *w++ = static_cast<char>(c);
                ++p_;
                continue;
            }
            if (end_ - p_ < 2) return false;
            const char e = p_[1];
            p_ += 2;
            switch (e) {
                case '"':
                case '\\':
                case '/': *w++ = e; break;
                case 'b': *w++ = '\b'; break;
                case 'f': *w++ = '\f'; break;
                case 'n': *w++ = '\n'; break;
                case 'r': *w++ = '\r'; break;
                case 't': *w++ = '\t'; break;
                case 'u': {
                    const long unit = escaped_unit(p_ - 2, end_);
                    if (unit < 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return false;
                    p_ += 4;
                    w = put_utf8(w, static_cast<unsigned>(unit));
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    static char* put_utf8(char* w, unsigned unit) {
        if (unit < 0x80) {
            *w++ = static_cast<char>(unit);
        } else if (unit < 0x800) {
            *w++ = static_cast<char>(0xC0 | (unit >> 6));
            *w++ = static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            *w++ = static_cast<char>(0xE0 | (unit >> 12));
            *w++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (unit & 0x3F));
        }
        return w;
    }

    // An integer of at most kMaxDigits digits, with nothing after it that
    // would make it a real (or no number at all). "-0" is left to yyjson.
    bool integer(FieldValue& out) {
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        const char* digits = p_;
        std::uint64_t n = 0;
        while (p_ < end_ && is_digit(*p_)) n = n * 10 + static_cast<std::uint64_t>(*p_++ - '0');
        const auto count = static_cast<std::size_t>(p_ - digits);
        if (count == 0 || count > kMaxDigits || p_ == end_) return false;
        // A leading zero makes no JSON number unless it is all of it.
        if (*digits == '0' && (count > 1 || negative)) return false;
        const char next = *p_;
        if (next == '.' || next == 'e' || next == 'E') return false;
        out.kind = negative ? FieldValue::Kind::Sint : FieldValue::Kind::Uint;
        out.bits = negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(n)) : n;
        // As written these are the digits a writer gives of the value.
        out.str = digits - (negative ? 1 : 0);
        out.len = count + (negative ? 1 : 0);
        return true;
    }

    bool literal(const char* word, std::size_t len, FieldValue& out) {
        if (static_cast<std::size_t>(end_ - p_) < len || std::memcmp(p_, word, len) != 0)
            return false;
        p_ += len;
        out.kind = FieldValue::Kind::Other;
        return true;
    }

    // One value, p_ at its first byte; its kind (and text or integer) goes
    // to out, an object's members to the level's table.
    bool value(FieldValue& out, Level level) {
        switch (*p_) {
            case '"': {
                bool decoded = false;
                out.kind = FieldValue::Kind::Text;
                return text(&out.str, &out.len, &decoded);
            }
            case '{': out.kind = FieldValue::Kind::Object; return object(level);
            case '[': out.kind = FieldValue::Kind::Other; return array();
            case 't': return literal("true", 4, out);
            case 'f': return literal("false", 5, out);
            case 'n': return literal("null", 4, out);
            default: return (*p_ == '-' || is_digit(*p_)) && integer(out);
        }
    }

    // Into an object or a list, p_ at its opening bracket: true with
    // *items when an item follows, or with the brackets already closed.
    bool open(char close, bool* items) {
        if (++depth_ > kMaxDepth) return false;
        ++p_;
        if (!skip_space()) return false;
        *items = *p_ != close;
        return *items || close_items();
    }

    // After an item: true with *more when a comma and the next item follow,
    // or with the brackets closed.
    bool next(char close, bool* more) {
        if (!skip_space()) return false;
        *more = *p_ == ',';
        if (*more) {
            ++p_;
            return skip_space();
        }
        return *p_ == close && close_items();
    }

    bool close_items() {
        ++p_;
        --depth_;
        return true;
    }

    bool object(Level level) {
        bool more = false;
        if (!open('}', &more)) return false;
        const Table fields = table(level);
        while (more) {
            const char* key;
            std::size_t len;
            bool decoded = false;
            if (*p_ != '"' || !text(&key, &len, &decoded) || !skip_space() || *p_ != ':')
                return false;
            ++p_;
            if (!skip_space()) return false;
            FieldValue* slot = nullptr;
            Level below = Level::None;
            // A decoded name is read no further than its end.
            const int i = fields.find(key, len, decoded ? key + len : end_);
            // The first member of a name counts, whatever its value.
            if (i >= 0 && fields.fields[i].kind == FieldValue::Kind::Absent) {
                slot = &fields.fields[i];
                below = inner(level, static_cast<std::size_t>(i));
            }
            FieldValue unused;
            if (!value(slot ? *slot : unused, below) || !next('}', &more)) return false;
        }
        return true;
    }

    bool array() {
        bool more = false;
        if (!open(']', &more)) return false;
        while (more) {
            FieldValue unused;
            if (!value(unused, Level::None) || !next(']', &more)) return false;
        }
        return true;
    }

    const char* p_;
    const char* end_;
    TaskFields& out_;
    int depth_ = 0;
    char* scratch_;
    std::size_t scratch_used_ = 0;
};

}  // namespace

const char* read_plain_task(const char* p, const char* end, TaskFields& out,
                            PlainScratch& scratch) {
    out = TaskFields{};
    return PlainReader(p, end, out, scratch.bytes).task();
}

}  // namespace synods
