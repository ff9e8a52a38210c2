/*
 * Turns a parsed NAS reply into compact JSON along two routes. For a listing, record_of reads each
 * task into a flat Record of borrowed views and derived numbers; record_value then builds yyjson
 * nodes from it, or write_record prints it through Writer into the caller's string. For the
 * information, yyjson writes the data member as it stands. The views point into the parsed
 * document, or into the body itself when parsed in place, so both must outlive the writing. The
 * two listing routes have to put out the same members in the same order, since their texts are
 * compared.
 */
#include "support/peers.h"

#include <strings.h>
#include <yyjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace bench {

namespace {

using DocPtr = std::unique_ptr<yyjson_doc, decltype(&yyjson_doc_free)>;

// The view borrows from the document and is not a copy. A null object, a missing key or a value of
// another type gives an empty text whose pointer is not null.
std::string_view text_of(yyjson_val* obj, const char* key) {
    yyjson_val* v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? std::string_view(yyjson_get_str(v), yyjson_get_len(v))
                            : std::string_view("");
}

std::int64_t count_of(yyjson_val* obj, const char* key) {
    yyjson_val* v = yyjson_obj_get(obj, key);
    return yyjson_is_int(v) ? yyjson_get_sint(v) : 0;
}

// Compares without regard to case. The lengths are compared first because a view need not end in a
// zero byte, and so that a mere prefix does not match.
bool status_is(std::string_view status, const char* word) {
    return status.size() == std::strlen(word) &&
           strncasecmp(status.data(), word, status.size()) == 0;
}

// The 23 members of a task's record, as the header documents them.
struct Record {
    // These views own nothing; they are valid as long as the parsed reply, or the literal they
    // were set from.
    std::string_view id, title, status, type;
    std::int64_t size_total, size_downloaded, size_uploaded, speed_download, speed_upload;
    std::string_view destination, username;
    std::int64_t create_time, started_time, completed_time;
    double progress;
    std::int64_t eta_seconds;
    double seed_ratio;
    std::string_view error_detail, uri;
    // Connected peers, seeders, leechers, then the total: record_of fills the slots in this order
    // and both writers read them by index.
    std::int64_t peers[4];
};

// Returns literals, so the view kept in error_detail needs no owner.
const char* code_text(std::int64_t code) {
    // The one download error code the simulator gives.
    return code == 408 ? "File does not exist" : "Synology error";
}

Record record_of(yyjson_val* task) {
    // If additional is missing, the lookups below it give null in turn, and their members end up
    // as 0 or empty instead of failing.
    yyjson_val* additional = yyjson_obj_get(task, "additional");
    yyjson_val* transfer = yyjson_obj_get(additional, "transfer");
    yyjson_val* detail = yyjson_obj_get(additional, "detail");
    Record r{};
    // Record{} leaves views with a null pointer. The other texts get theirs from text_of; this one
    // is set only for failed tasks, so it needs a real empty text here.
    r.error_detail = "";
    r.id = text_of(task, "id");
    r.title = text_of(task, "title");
    r.status = text_of(task, "status");
    r.type = text_of(task, "type");
    r.size_total = count_of(task, "size");
    r.size_downloaded = count_of(transfer, "size_downloaded");
    r.size_uploaded = count_of(transfer, "size_uploaded");
    r.speed_download = count_of(transfer, "speed_download");
    r.speed_upload = count_of(transfer, "speed_upload");
    r.destination = text_of(detail, "destination");
    r.username = text_of(task, "username");
    r.create_time = count_of(detail, "create_time");
    r.started_time = count_of(detail, "started_time");
    r.completed_time = count_of(detail, "completed_time");
    const bool finished = status_is(r.status, "finished");
    // Finished wins over the counters, so a finished task of size 0 still shows 1.0. Otherwise 50
    // of 200 bytes gives 0.25, more bytes than the size is capped at 1.0, and an unknown size
    // leaves 0.
    if (finished) {
        r.progress = 1.0;
    } else if (r.size_downloaded > 0 && r.size_total > 0) {
        const double share =
            static_cast<double>(r.size_downloaded) / static_cast<double>(r.size_total);
        r.progress = share > 1.0 ? 1.0 : share;
    }
    const bool moving = status_is(r.status, "downloading") || status_is(r.status, "waiting");
    // Whole seconds, rounded down: 1000 bytes in all, 400 done, at 250 a second gives 600 / 250 =
    // 2. The speed test also prevents a division by zero; -1 means no estimate.
    r.eta_seconds = moving && r.speed_download > 0 && r.size_total > r.size_downloaded
                        ? (r.size_total - r.size_downloaded) / r.speed_download
                        : -1;
    // Measured against the full size when it is known, else against what has been downloaded; with
    // neither, or nothing uploaded, the ratio stays 0.
    if (r.size_uploaded > 0 && r.size_total > 0) {
        r.seed_ratio = static_cast<double>(r.size_uploaded) / static_cast<double>(r.size_total);
    } else if (r.size_uploaded > 0 && r.size_downloaded > 0) {
        r.seed_ratio =
            static_cast<double>(r.size_uploaded) / static_cast<double>(r.size_downloaded);
    }
    if (status_is(r.status, "error")) {
        yyjson_val* code = yyjson_obj_get(detail, "error_code");
        // No code at all gives the general text; a code that is present but not an integer reads
        // as 0 and so takes code_text's fallback.
        r.error_detail =
            !yyjson_is_obj(detail) || !code ? "Download error" : code_text(yyjson_get_sint(code));
    }
    r.uri = text_of(detail, "uri");
    const char* peer_keys[] = {"connected_peers", "connected_seeders", "connected_leechers",
                               "total_peers"};
    for (int i = 0; i < 4; ++i) r.peers[i] = count_of(detail, peer_keys[i]);
    return r;
}

// Null when data or tasks is missing; the loops over it then run zero times and the result is an
// empty list.
yyjson_val* tasks_of(yyjson_val* root) {
    return yyjson_obj_get(yyjson_obj_get(root, "data"), "tasks");
}

// ---------------------------------------------------------------------------
// A mutable document, written by yyjson.

yyjson_mut_val* record_value(yyjson_mut_doc* doc, const Record& r) {
    yyjson_mut_val* o = yyjson_mut_obj(doc);
    auto text = [&](const char* key, std::string_view t) {
        // yyjson keeps the pointer and does not copy the bytes, so the reply's document has to
        // stay alive until the new one is written.
        yyjson_mut_obj_add_strn(doc, o, key, t.data(), t.size());
    };
    auto number = [&](const char* key, std::int64_t n) { yyjson_mut_obj_add_sint(doc, o, key, n); };
    auto real = [&](const char* key, double d) { yyjson_mut_obj_add_real(doc, o, key, d); };
    text("id", r.id);
    text("title", r.title);
    text("status", r.status);
    text("type", r.type);
    number("size_total", r.size_total);
    number("size_downloaded", r.size_downloaded);
    number("size_uploaded", r.size_uploaded);
    number("speed_download", r.speed_download);
    number("speed_upload", r.speed_upload);
    text("destination", r.destination);
    text("username", r.username);
    number("create_time", r.create_time);
    number("started_time", r.started_time);
    number("completed_time", r.completed_time);
    real("progress", r.progress);
    number("eta_seconds", r.eta_seconds);
    real("seed_ratio", r.seed_ratio);
    text("error_detail", r.error_detail);
    text("uri", r.uri);
    number("connected_peers", r.peers[0]);
    number("connected_seeders", r.peers[1]);
    number("connected_leechers", r.peers[2]);
    number("total_peers", r.peers[3]);
    return o;
}

// ---------------------------------------------------------------------------
// Text into a reused buffer.

// Writes into a std::string sized ahead: each record first makes room for
// its longest form, then goes in through a plain pointer.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}
    // Cuts off the part sized ahead but never filled; only bytes confirmed by done() remain.
    ~Writer() { out_.resize(used_); }

    // Room for bytes more; every text byte may take six, a member 64.
    void room(std::size_t bytes) {
        // Grows to at least double, so many records cost few reallocations: size 100 with 90 used
        // and 30 wanted becomes 200, not 120.
        if (out_.size() - used_ < bytes) out_.resize(std::max(out_.size() * 2, used_ + bytes));
        // Resizing may move the buffer, so the cursor is taken afresh from used_. Bytes written
        // since the last done() would be overwritten, hence the order room, write, done.
        w_ = &out_[used_];
    }
    void done() { used_ = static_cast<std::size_t>(w_ - out_.data()); }

    void raw(char c) { *w_++ = c; }
    void key(const char* name) {
        // The comma goes before each member but the first, so close() has no trailing one to
        // remove. Names are copied unescaped and must be plain literals.
        if (!first_) *w_++ = ',';
        first_ = false;
        *w_++ = '"';
        const std::size_t len = std::strlen(name);
        std::memcpy(w_, name, len);
        w_ += len;
        *w_++ = '"';
        *w_++ = ':';
    }
    void text(const char* name, std::string_view t) {
        key(name);
        *w_++ = '"';
        const char* p = t.data();
        const char* end = p + t.size();
        while (p < end) {
            const char* run = p;
            // Finds the longest run that needs no escape and copies it in one go. Without the
            // unsigned cast, UTF-8 bytes from 0x80 up could be negative and be taken for control
            // characters.
            while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
                ++p;
            std::memcpy(w_, run, static_cast<std::size_t>(p - run));
            w_ += p - run;
            if (p < end) escape(static_cast<unsigned char>(*p++));
        }
        *w_++ = '"';
    }
    void number(const char* name, std::int64_t n) {
        key(name);
        // The longest 64-bit value has 20 characters, so 24 suffice and the error result needs no
        // check.
        w_ = std::to_chars(w_, w_ + 24, n).ptr;
    }
    // As yyjson writes a real: the shortest digits, plain between 1e-6 and
    // 1e21 (".0" after a whole number), else with an exponent.
    void real(const char* name, double d) {
        key(name);
        char sci[40];
        // Splits the shortest scientific form into digits and exponent: 0.25 comes as 2.5e-01,
        // giving digits 25 and exponent -1. The value must be finite, as the search for the e
        // relies on it; record_of divides only by positive counts.
        char* sci_end = std::to_chars(sci, sci + 40, d, std::chars_format::scientific).ptr;
        const char* p = sci;
        if (*p == '-') *w_++ = *p++;
        const char* e = std::find(p, static_cast<const char*>(sci_end), 'e');
        char digits[24];
        std::size_t count = 0;
        for (const char* q = p; q < e; ++q) {
            if (*q != '.') digits[count++] = *q;
        }
        int exp = 0;
        // from_chars accepts a minus sign but no plus, so a plus is stepped over.
        std::from_chars(e + 1 + (e[1] == '+'), sci_end, exp);
        if (exp < -6 || exp >= 21) {
            *w_++ = digits[0];
            if (count > 1) {
                *w_++ = '.';
                w_ = std::copy(digits + 1, digits + count, w_);
            }
            *w_++ = 'e';
            w_ = std::to_chars(w_, w_ + 8, exp).ptr;
        } else if (exp < 0) {
            *w_++ = '0';
            *w_++ = '.';
            // Zeros between the point and the first digit: 1.5e-06 needs 6 - 1 = 5, giving
            // 0.0000015.
            w_ = std::fill_n(w_, -exp - 1, '0');
            w_ = std::copy(digits, digits + count, w_);
        } else {
            // The integer part has exp + 1 digits, padded with zeros when there are fewer: 1e+02
            // becomes 100 and then .0, while 1.25e+01 becomes 12 and then .25.
            const auto whole = static_cast<std::size_t>(exp) + 1;
            for (std::size_t i = 0; i < whole; ++i) *w_++ = i < count ? digits[i] : '0';
            *w_++ = '.';
            if (count <= whole) {
                *w_++ = '0';
            } else {
                w_ = std::copy(digits + whole, digits + count, w_);
            }
        }
    }
    void open() {
        *w_++ = '{';
        first_ = true;
    }
    void close() { *w_++ = '}'; }

  private:
    // Called only for a quote, a backslash or a byte below 0x20, so two leading zeros always fit
    // the long form: 0x1F ends in 001F. That form's six bytes are the most a text byte can take.
    void escape(unsigned char c) {
        static const char kHex[] = "0123456789ABCDEF";
        *w_++ = '\\';
        switch (c) {
            case '"': *w_++ = '"'; return;
            case '\\': *w_++ = '\\'; return;
            case '\b': *w_++ = 'b'; return;
            case '\t': *w_++ = 't'; return;
            case '\n': *w_++ = 'n'; return;
            case '\f': *w_++ = 'f'; return;
            case '\r': *w_++ = 'r'; return;
            default:
                *w_++ = 'u';
                *w_++ = '0';
                *w_++ = '0';
                *w_++ = kHex[c >> 4];
                *w_++ = kHex[c & 15];
        }
    }

    std::string& out_;
    std::size_t used_ = 0;
    char* w_ = nullptr;
    bool first_ = true;
};

// An upper bound, since Writer's methods don't check for space: 64 for each member's name,
// punctuation and number, six per text byte, and the braces. With 100 text bytes that is 1472 +
// 600 + 4 = 2076. A new text member must be added to the sum.
std::size_t longest(const Record& r) {
    const std::size_t texts = r.id.size() + r.title.size() + r.status.size() + r.type.size() +
                              r.destination.size() + r.username.size() + r.error_detail.size() +
                              r.uri.size();
    return 23 * 64 + 6 * texts + 4;
}

// Reserves once for the whole record, then writes without checks. Keep the members in step with
// record_value.
void write_record(Writer& w, const Record& r) {
    w.room(longest(r));
    w.open();
    w.text("id", r.id);
    w.text("title", r.title);
    w.text("status", r.status);
    w.text("type", r.type);
    w.number("size_total", r.size_total);
    w.number("size_downloaded", r.size_downloaded);
    w.number("size_uploaded", r.size_uploaded);
    w.number("speed_download", r.speed_download);
    w.number("speed_upload", r.speed_upload);
    w.text("destination", r.destination);
    w.text("username", r.username);
    w.number("create_time", r.create_time);
    w.number("started_time", r.started_time);
    w.number("completed_time", r.completed_time);
    w.real("progress", r.progress);
    w.number("eta_seconds", r.eta_seconds);
    w.real("seed_ratio", r.seed_ratio);
    w.text("error_detail", r.error_detail);
    w.text("uri", r.uri);
    w.number("connected_peers", r.peers[0]);
    w.number("connected_seeders", r.peers[1]);
    w.number("connected_leechers", r.peers[2]);
    w.number("total_peers", r.peers[3]);
    w.close();
    w.done();
}

}  // namespace

Text document_result(Reply kind, const char* body, std::size_t len) {
    // Declared before the output document and so destroyed after it, which keeps the borrowed
    // texts alive through the final write.
    DocPtr in(yyjson_read(body, len, 0), &yyjson_doc_free);
    if (!in) return nullptr;
    yyjson_val* root = yyjson_doc_get_root(in.get());
    if (kind == Reply::Info)
        return Text(yyjson_val_write(yyjson_obj_get(root, "data"), 0, nullptr));
    std::unique_ptr<yyjson_mut_doc, decltype(&yyjson_mut_doc_free)> out(yyjson_mut_doc_new(nullptr),
                                                                        &yyjson_mut_doc_free);
    yyjson_mut_val* list = yyjson_mut_arr(out.get());
    yyjson_mut_doc_set_root(out.get(), list);
    std::size_t i, n;
    yyjson_val* task;
    yyjson_arr_foreach(tasks_of(root), i, n, task) {
        yyjson_mut_arr_append(list, record_value(out.get(), record_of(task)));
    }
    return Text(yyjson_mut_write(out.get(), 0, nullptr));
}

std::string_view text_result(Reply kind, char* body, std::size_t len, std::string& out) {
    // Parsing in place requires zeroed padding after the body. It also rewrites the body as it
    // unescapes texts, so the same bytes can't be parsed a second time.
    std::memset(body + len, 0, 4);
    DocPtr in(yyjson_read_opts(body, len, YYJSON_READ_INSITU, nullptr, nullptr), &yyjson_doc_free);
    out.clear();
    if (!in) return {};
    yyjson_val* root = yyjson_doc_get_root(in.get());
    if (kind == Reply::Info) {
        std::size_t written = 0;
        char* text = yyjson_val_write(yyjson_obj_get(root, "data"), 0, &written);
        // A missing data member yields a null text, which becomes an empty result.
        out.assign(text ? text : "", written);
        std::free(text);
        return out;
    }
    // A record is about as long as the task it came from.
    if (out.capacity() < len + len / 8) out.reserve(len + len / 8);
    // Writer takes the string's size, not its capacity, as the room it has.
    out.resize(out.capacity());
    {
        // The inner block makes the destructor trim out before the view of it is returned.
        Writer w(out);
        std::size_t i, n;
        yyjson_val* task;
        w.room(2);
        w.raw('[');
        w.done();
        yyjson_arr_foreach(tasks_of(root), i, n, task) {
            // Separates records; Writer's own comma flag covers only members and restarts with
            // each object.
            if (i) {
                w.room(1);
                w.raw(',');
                w.done();
            }
            write_record(w, record_of(task));
        }
        w.room(1);
        w.raw(']');
        w.done();
    }
    return out;
}

}  // namespace bench
