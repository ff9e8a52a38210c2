// The scanner over a listing's reply: strings, escapes and nesting tracked
// byte by byte, the elements of data.tasks cut out and parsed alone.
#include "synology/tasks/task_stream.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "synology/core/json_bytes.h"
#include "synology/core/utf8.h"

namespace synods {

namespace {

// The bytes a number or a literal may hold; anything else ends it.
bool is_scalar_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
}

// The first quote or backslash from p, or end: eight bytes at a time.
const char* quote_or_backslash(const char* p, const char* end) {
    while (end - p >= 8 && !quotes_or_backslashes(load_word(p))) p += 8;
    while (p < end && *p != '"' && *p != '\\') ++p;
    return p;
}

// A key's raw bytes, decoded as far as comparing with an ASCII name needs:
// true when they spell `name` exactly.
bool key_is(const std::vector<char>& raw, const char* name) {
    std::size_t i = 0;
    const std::size_t len = raw.size();
    for (const char* n = name;; ++n) {
        if (i == len) return *n == '\0';
        if (*n == '\0') return false;
        char c = raw[i++];
        if (c == '\\') {
            if (i == len) return false;
            const char e = raw[i++];
            if (e == 'u') {
                const long unit = escaped_unit(raw.data() + i - 2, raw.data() + len);
                if (unit < 0 || unit >= 0x80) return false;
                i += 4;
                c = static_cast<char>(unit);
            } else if (e == '"' || e == '\\' || e == '/') {
                c = e;
            } else {
                return false;  // a control byte or no escape at all: in no name looked for
            }
        }
        if (c != *n) return false;
    }
}

// No name looked for takes more bytes than this, however it is escaped.
constexpr std::size_t kMaxKeptKey = 32;
// A pool of up to this many bytes serves one element's parse; a larger
// element takes the general allocator rather than a pool of its worst case.
constexpr std::size_t kMaxPool = 1 << 20;

}  // namespace

void TaskStream::fail(const char* why) {
    if (failed_) return;
    failed_ = true;
    failure_.code = YYJSON_READ_ERROR_UNEXPECTED_CHARACTER;
    failure_.msg = why;
}

void TaskStream::open(char bracket) {
    open_.push_back(bracket);
}

bool TaskStream::close(char bracket) {
    const char opener = bracket == '}' ? '{' : '[';
    if (open_.empty() || open_.back() != opener) {
        fail("unexpected closing bracket");
        return false;
    }
    open_.pop_back();
    return true;
}

// From inside a string to just past its closing quote, or to end. A kept
// key's bytes go to key_.
const char* TaskStream::scan_string(const char* p, const char* end, bool keep_key) {
    const char* from = p;
    while (p < end) {
        if (escaped_) {
            escaped_ = false;
            ++p;
            continue;
        }
        p = quote_or_backslash(p, end);
        if (p == end) break;
        if (*p == '\\') {
            escaped_ = true;
            ++p;
            continue;
        }
        in_string_ = false;
        if (keep_key && key_.size() + static_cast<std::size_t>(p - from) <= kMaxKeptKey)
            key_.insert(key_.end(), from, p);
        else if (keep_key)
            keep_key_ = false;
        return p + 1;
    }
    if (keep_key && key_.size() + static_cast<std::size_t>(p - from) <= kMaxKeptKey)
        key_.insert(key_.end(), from, p);
    else if (keep_key)
        keep_key_ = false;
    return p;
}

// Outside the task list: every byte is kept for the rest of the reply, and
// the keys of the root and of the first data object are looked at.
const char* TaskStream::scan_outside(const char* p, const char* end) {
    const char* from = p;
    while (p < end && place_ == Place::Outside) {
        if (in_string_) {
            p = scan_string(p, end, keep_key_);
            if (!in_string_ && keep_key_) {
                // A string where a key may stand; it is one if a colon follows.
                keep_key_ = false;
                pending_ = key_is(key_, data_depth_ ? "tasks" : "data")
                               ? (data_depth_ ? Key::Tasks : Key::Data)
                               : Key::None;
                colon_ = false;
            }
            continue;
        }
        const char c = *p++;
        if (is_json_space(c)) continue;
        // A key that is followed by its colon names the value after it.
        if (pending_ != Key::None && c == ':' && !colon_) {
            colon_ = true;
            continue;
        }
        const Key key = colon_ ? pending_ : Key::None;
        pending_ = Key::None;
        colon_ = false;
        switch (c) {
            case '"': {
                in_string_ = true;
                const std::size_t depth = open_.size();
                const bool root_key = depth == 1 && !data_seen_;
                const bool data_key = data_depth_ != 0 && depth == data_depth_ && !tasks_seen_;
                keep_key_ = (root_key || data_key) && open_.back() == '{' && key == Key::None;
                key_.clear();
                break;
            }
            case '{':
                open(c);
                if (key == Key::Data && open_.size() == 2) data_depth_ = 2;
                break;
            case '[':
                open(c);
                if (key == Key::Tasks && open_.size() == data_depth_ + 1) {
                    if (!rest_.append(from, static_cast<std::size_t>(p - from)))
                        throw std::bad_alloc();
                    from = p;
                    place_ = Place::InList;
                    want_element_ = true;
                    after_comma_ = false;
                }
                break;
            case '}':
            case ']':
                if (!close(c)) return end;
                if (data_depth_ != 0 && open_.size() < data_depth_) data_depth_ = 0;
                break;
            default: break;
        }
        // The first member of each name counts, whatever its value.
        if (key == Key::Data) data_seen_ = true;
        if (key == Key::Tasks) tasks_seen_ = true;
    }
    if (!rest_.append(from, static_cast<std::size_t>(p - from))) throw std::bad_alloc();
    return p;
}

// Between elements of the task list: white space, commas, the end.
const char* TaskStream::scan_list(const char* p, const char* end) {
    while (p < end && place_ == Place::InList) {
        const char c = *p;
        if (is_json_space(c)) {
            ++p;
            continue;
        }
        if (c == ',') {
            if (want_element_) {
                fail("comma without an element");
                return end;
            }
            want_element_ = true;
            after_comma_ = true;
            ++p;
            continue;
        }
        if (c == ']') {
            if (after_comma_ || !close(c)) {
                fail("trailing comma");
                return end;
            }
            ++p;
            if (!rest_.append("]", 1)) throw std::bad_alloc();
            place_ = Place::Outside;
            want_element_ = false;
            after_comma_ = false;
            continue;
        }
        if (!want_element_) {
            fail("missing comma");
            return end;
        }
        // An element starts: when the bytes here hold it whole, it is read
        // from them at once; else the scanner follows it into the next bytes.
        if (const char* after = take_element(p, end)) {
            p = after;
            continue;
        }
        place_ = Place::InElement;
        element_.truncate(0);
        scalar_ = c != '{' && c != '[';
        element_depth_ = open_.size() + 1;
        if (c == '"') {
            in_string_ = true;
            if (!element_.append(p, 1)) throw std::bad_alloc();
            ++p;
        }
    }
    return p;
}

const char* TaskStream::scan_element(const char* p, const char* end) {
    const char* from = p;
    bool done = false;
    while (p < end && !done) {
        if (in_string_) {
            p = scan_string(p, end, false);
            if (!in_string_ && scalar_) done = true;
            continue;
        }
        if (scalar_) {
            // A number or literal: it ends before the first byte it cannot hold.
            while (p < end && is_scalar_byte(*p)) ++p;
            done = p < end;
            break;
        }
        const char c = *p++;
        switch (c) {
            case '"': in_string_ = true; break;
            case '{':
            case '[': open(c); break;
            case '}':
            case ']':
                if (!close(c)) return end;
                done = open_.size() < element_depth_;
                break;
            default: break;
        }
    }
    if (!element_.append(from, static_cast<std::size_t>(p - from))) throw std::bad_alloc();
    if (done) end_element();
    return p;
}

// The element_ bytes (len of them) parsed in place, lone surrogates mended
// first, from a pool of the stream's own when one is enough.
yyjson_doc* TaskStream::parse_element(std::size_t len, yyjson_read_flag flags,
                                      yyjson_read_err* error) {
    element_.clear_spare();
    mend_lone_surrogates(element_.data(), len);
    const std::size_t need = yyjson_read_max_memory_usage(len, flags);
    if (need <= kMaxPool) {
        if (pool_.size() < need) pool_.resize(need);
        yyjson_alc pool;
        if (yyjson_alc_pool_init(&pool, pool_.data(), pool_.size())) {
            yyjson_doc* doc = yyjson_read_opts(element_.data(), len, flags, &pool, error);
            if (doc || error->code != YYJSON_READ_ERROR_MEMORY_ALLOCATION) return doc;
        }
    }
    yyjson_doc* doc = yyjson_read_opts(element_.data(), len, flags, nullptr, error);
    if (!doc && error->code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) throw std::bad_alloc();
    return doc;
}

namespace {

struct DocFreeOnExit {
    yyjson_doc* doc;
    ~DocFreeOnExit() { yyjson_doc_free(doc); }
};

}  // namespace

void TaskStream::end_element() {
    place_ = Place::InList;
    want_element_ = false;
    after_comma_ = false;
    yyjson_read_err error{};
    yyjson_doc* doc = parse_element(element_.size(), kReplyReadFlags, &error);
    if (!doc) {
        failed_ = true;
        failure_ = error;
        return;
    }
    DocFreeOnExit owned{doc};
    visit_(context_, yyjson_doc_get_root(doc));
}

// A task in plain JSON read straight from the bytes, when the stream's owner
// takes its fields; else an element parsed by yyjson from a window of the
// bytes here, which says where it ended. A window that cuts the element (or
// ends where it does: a number could go on) is doubled until it holds it or
// all that is here. Returns past the element, or null when the bytes here
// may not hold it whole (they are not the body's last); the scanner reads it
// then.
const char* TaskStream::take_element(const char* p, const char* end) {
    if (visit_fields_) {
        // Left as it comes: only the bytes a task decodes are ever touched.
        if (!scratch_) scratch_.reset(new PlainScratch);
        if (const char* after = read_plain_task(p, end, fields_, *scratch_)) {
            element_size_ = static_cast<std::size_t>(after - p);
            want_element_ = false;
            after_comma_ = false;
            visit_fields_(context_, fields_);
            return after;
        }
    }
    const std::size_t left = static_cast<std::size_t>(end - p);
    // Elements of one reply are much alike in size.
    std::size_t window = element_size_ + element_size_ / 4 + 256;
    for (;;) {
        const bool all = window >= left;
        const std::size_t len = all ? left : window;
        element_.truncate(0);
        if (!element_.append(p, len)) throw std::bad_alloc();
        yyjson_read_err error{};
        yyjson_doc* doc = parse_element(len, kReplyReadFlags | YYJSON_READ_STOP_WHEN_DONE, &error);
        const std::size_t used = doc ? yyjson_doc_get_read_size(doc) : 0;
        if (!doc || used >= len) {
            if (!all) {
                yyjson_doc_free(doc);
                window *= 2;
                continue;
            }
            if (!last_) {
                yyjson_doc_free(doc);
                return nullptr;
            }
        }
        if (!doc) {
            failed_ = true;
            failure_ = error;
            return end;
        }
        DocFreeOnExit owned{doc};
        element_size_ = used;
        want_element_ = false;
        after_comma_ = false;
        visit_(context_, yyjson_doc_get_root(doc));
        return p + used;
    }
}

bool TaskStream::feed(const char* bytes, std::size_t len) {
    const char* p = bytes;
    const char* end = bytes + len;
    while (p < end && !failed_) {
        switch (place_) {
            case Place::Outside: p = scan_outside(p, end); break;
            case Place::InList: p = scan_list(p, end); break;
            case Place::InElement: p = scan_element(p, end); break;
        }
    }
    return !failed_;
}

bool TaskStream::feed_last(const char* bytes, std::size_t len) {
    last_ = true;
    return feed(bytes, len);
}

DocPtr TaskStream::finish(yyjson_read_err* error) {
    // A number or literal may end with the body.
    if (!failed_ && place_ == Place::InElement && scalar_ && !in_string_) end_element();
    if (failed_) {
        *error = failure_;
        return nullptr;
    }
    rest_.clear_spare();
    mend_lone_surrogates(rest_.data(), rest_.size());
    DocPtr doc(yyjson_read_opts(rest_.data(), rest_.size(), kReplyReadFlags, nullptr, error));
    if (doc) doc.get_deleter().text = rest_.release();
    return doc;
}

}  // namespace synods
