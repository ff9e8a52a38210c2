// The flattened task record: the nested task of a reply as one flat object.
#include "synology/task_record.h"

#include <strings.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "synology/core.h"

namespace synods {

namespace {

// The members of one object that a record reads, found in one pass over it.
// As yyjson_obj_get does, the first member of a name counts.
template <std::size_t N>
struct Picked {
    yyjson_val* values[N] = {};
    yyjson_val* operator[](std::size_t i) const { return values[i]; }
};

struct Key {
    const char* name;
    std::size_t len;
};

template <std::size_t N>
Picked<N> pick(yyjson_val* obj, const Key (&keys)[N]) {
    Picked<N> out;
    if (!yyjson_is_obj(obj)) return out;
    std::size_t i, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(obj, i, max, key, val) {
        const std::size_t len = yyjson_get_len(key);
        const char* name = yyjson_get_str(key);
        for (std::size_t k = 0; k < N; ++k) {
            if (keys[k].len == len && keys[k].name[0] == name[0] && !out.values[k] &&
                std::memcmp(keys[k].name, name, len) == 0) {
                out.values[k] = val;
                break;
            }
        }
    }
    return out;
}

constexpr Key key(const char* name, std::size_t len) {
    return Key{name, len};
}
#define SYNODS_KEY(text) key(text, sizeof(text) - 1)

// A string member's text and length; "" unless it is a string. Records have
// always carried a text up to its first NUL, and still do.
struct Text {
    const char* str;
    std::size_t len;
};

Text text(yyjson_val* v) {
    if (!yyjson_is_str(v)) return Text{kEmptyText, 0};
    const char* str = yyjson_get_str(v);
    return Text{str, strnlen(str, yyjson_get_len(v))};
}

// The NAS's documentation gives counters as decimal strings while its replies
// carry integers, so both are read; any other value is 0.
std::int64_t counter_value(yyjson_val* v) {
    if (yyjson_is_int(v)) return static_cast<std::int64_t>(yyjson_get_uint(v));
    if (!yyjson_is_str(v)) return 0;
    const char* first = yyjson_get_str(v);
    const char* last = first + yyjson_get_len(v);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(first, last, n);
    return ec == std::errc() && end == last ? n : 0;
}

std::int32_t low_bits(std::int64_t n) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
}

bool status_is(const char* status, const char* word) {
    return strcasecmp(status, word) == 0;
}

struct Transfer {
    std::int64_t size_total;
    std::int64_t size_downloaded;
    std::int64_t size_uploaded;
    std::int64_t speed_download;
};

double progress(const char* status, const Transfer& t) {
    if (status_is(status, "finished")) return 1.0;
    if (t.size_downloaded <= 0 || t.size_total <= 0) return 0.0;
    double ratio = static_cast<double>(t.size_downloaded) / static_cast<double>(t.size_total);
    return ratio > 1.0 ? 1.0 : ratio;
}

std::int64_t eta_seconds(const char* status, const Transfer& t) {
    if (!status_is(status, "downloading") && !status_is(status, "waiting")) return -1;
    if (t.speed_download <= 0 || t.size_total <= t.size_downloaded) return -1;
    // A negative downloaded count would overflow a signed difference.
    std::uint64_t left =
        static_cast<std::uint64_t>(t.size_total) - static_cast<std::uint64_t>(t.size_downloaded);
    std::uint64_t seconds = left / static_cast<std::uint64_t>(t.speed_download);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(seconds < kMax ? seconds : kMax);
}

double seed_ratio(const Transfer& t) {
    if (t.size_uploaded <= 0) return 0.0;
    if (t.size_total > 0) return static_cast<double>(t.size_uploaded) / t.size_total;
    if (t.size_downloaded > 0) return static_cast<double>(t.size_uploaded) / t.size_downloaded;
    return 0.0;
}

const char* error_detail(const char* status, yyjson_val* detail, yyjson_val* code) {
    if (!status_is(status, "error")) return kEmptyText;
    // A code is a code, not a counter: only an integer names one.
    if (!yyjson_is_obj(detail) || !code) return "Download error";
    return syno_error_str(yyjson_is_int(code) ? low32(code) : 0);
}

enum TaskKey { kId, kTitle, kStatus, kType, kSize, kUsername, kAdditional };
constexpr Key kTaskKeys[] = {SYNODS_KEY("id"),        SYNODS_KEY("title"), SYNODS_KEY("status"),
                             SYNODS_KEY("type"),      SYNODS_KEY("size"),  SYNODS_KEY("username"),
                             SYNODS_KEY("additional")};
enum AdditionalKey { kTransfer, kDetail };
constexpr Key kAdditionalKeys[] = {SYNODS_KEY("transfer"), SYNODS_KEY("detail")};
enum TransferKey { kDownloaded, kUploaded, kSpeedDown, kSpeedUp };
constexpr Key kTransferKeys[] = {SYNODS_KEY("size_downloaded"), SYNODS_KEY("size_uploaded"),
                                 SYNODS_KEY("speed_download"), SYNODS_KEY("speed_upload")};
enum DetailKey {
    kDestination,
    kCreateTime,
    kStartedTime,
    kCompletedTime,
    kUri,
    kErrorCode,
    kPeers,  // the four peer counts follow in record order
};
constexpr Key kDetailKeys[] = {SYNODS_KEY("destination"),
                               SYNODS_KEY("create_time"),
                               SYNODS_KEY("started_time"),
                               SYNODS_KEY("completed_time"),
                               SYNODS_KEY("uri"),
                               SYNODS_KEY("error_code"),
                               SYNODS_KEY("connected_peers"),
                               SYNODS_KEY("connected_seeders"),
                               SYNODS_KEY("connected_leechers"),
                               SYNODS_KEY("total_peers")};

}  // namespace

namespace {

// The 23 members of one record, in record order.
struct Record {
    Text id, title, status, type;
    std::int64_t size_total, size_downloaded, size_uploaded, speed_download, speed_upload;
    Text destination, username;
    std::int64_t create_time, started_time, completed_time;
    double progress;
    std::int64_t eta_seconds;
    double seed_ratio;
    Text error_detail, uri;
    std::int32_t peers[4];
};

Record read_record(yyjson_val* task) {
    const auto top = pick(task, kTaskKeys);
    const auto additional = pick(top[kAdditional], kAdditionalKeys);
    const auto transfer = pick(additional[kTransfer], kTransferKeys);
    const auto detail = pick(additional[kDetail], kDetailKeys);
    Record r;
    r.id = text(top[kId]);
    r.title = text(top[kTitle]);
    r.status = text(top[kStatus]);
    r.type = text(top[kType]);
    const Transfer t{counter_value(top[kSize]), counter_value(transfer[kDownloaded]),
                     counter_value(transfer[kUploaded]), counter_value(transfer[kSpeedDown])};
    r.size_total = t.size_total;
    r.size_downloaded = t.size_downloaded;
    r.size_uploaded = t.size_uploaded;
    r.speed_download = t.speed_download;
    r.speed_upload = counter_value(transfer[kSpeedUp]);
    r.destination = text(detail[kDestination]);
    r.username = text(top[kUsername]);
    r.create_time = counter_value(detail[kCreateTime]);
    r.started_time = counter_value(detail[kStartedTime]);
    r.completed_time = counter_value(detail[kCompletedTime]);
    r.progress = progress(r.status.str, t);
    r.eta_seconds = eta_seconds(r.status.str, t);
    r.seed_ratio = seed_ratio(t);
    const char* error = error_detail(r.status.str, additional[kDetail], detail[kErrorCode]);
    r.error_detail = Text{error, std::strlen(error)};
    r.uri = text(detail[kUri]);
    for (std::size_t i = 0; i < 4; ++i) r.peers[i] = low_bits(counter_value(detail[kPeers + i]));
    return r;
}

// The record's members in order, to either kind of output.
#define SYNODS_FIELD(text)     \
    Key {                      \
        text, sizeof(text) - 1 \
    }
template <class Out>
void emit(Out& out, const Record& r) {
    out.text(SYNODS_FIELD("id"), r.id);
    out.text(SYNODS_FIELD("title"), r.title);
    out.text(SYNODS_FIELD("status"), r.status);
    out.text(SYNODS_FIELD("type"), r.type);
    out.number(SYNODS_FIELD("size_total"), r.size_total);
    out.number(SYNODS_FIELD("size_downloaded"), r.size_downloaded);
    out.number(SYNODS_FIELD("size_uploaded"), r.size_uploaded);
    out.number(SYNODS_FIELD("speed_download"), r.speed_download);
    out.number(SYNODS_FIELD("speed_upload"), r.speed_upload);
    out.text(SYNODS_FIELD("destination"), r.destination);
    out.text(SYNODS_FIELD("username"), r.username);
    out.number(SYNODS_FIELD("create_time"), r.create_time);
    out.number(SYNODS_FIELD("started_time"), r.started_time);
    out.number(SYNODS_FIELD("completed_time"), r.completed_time);
    out.fraction(SYNODS_FIELD("progress"), r.progress);
    out.number(SYNODS_FIELD("eta_seconds"), r.eta_seconds);
    out.fraction(SYNODS_FIELD("seed_ratio"), r.seed_ratio);
    out.text(SYNODS_FIELD("error_detail"), r.error_detail);
    out.text(SYNODS_FIELD("uri"), r.uri);
    out.number(SYNODS_FIELD("connected_peers"), r.peers[0]);
    out.number(SYNODS_FIELD("connected_seeders"), r.peers[1]);
    out.number(SYNODS_FIELD("connected_leechers"), r.peers[2]);
    out.number(SYNODS_FIELD("total_peers"), r.peers[3]);
}
#undef SYNODS_FIELD

// The names of the members with their quotes, colon and comma, and the
// numbers at their longest: what a record can take besides its texts.
constexpr std::size_t kRecordFrame = 23 * (4 + 18 + 40) + 2;

// A member that cannot be allocated is left out; the rest still follow.
struct DocOut {
    yyjson_mut_doc* doc;
    yyjson_mut_val* rec;
    void add(Key name, yyjson_mut_val* v) {
        yyjson_mut_val* k = yyjson_mut_strn(doc, name.name, name.len);
        if (k && v) yyjson_mut_obj_add(rec, k, v);
    }
    void text(Key name, Text t) { add(name, yyjson_mut_strn(doc, t.str, t.len)); }
    void number(Key name, std::int64_t n) { add(name, yyjson_mut_sint(doc, n)); }
    void fraction(Key name, double d) { add(name, yyjson_mut_real(doc, d)); }
};

// True when none of eight bytes needs an escape: no control byte, no quote,
// no backslash (the usual bit tricks for a zero or small byte in a word).
bool plain8(const unsigned char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const std::uint64_t quote = v ^ (kOnes * '"');
    const std::uint64_t slash = v ^ (kOnes * '\\');
    const std::uint64_t small = (v - kOnes * 0x20) & ~v;
    const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
    const std::uint64_t zero_slash = (slash - kOnes) & ~slash;
    return ((small | zero_quote | zero_slash) & kHigh) == 0;
}

// The record as JSON text, byte for byte what yyjson writes of the document
// DocOut makes: the same escapes, the same numbers. Writes into room the
// caller reserved for the whole record.
struct TextOut {
    char* w;
    bool first = true;
    bool ok = true;

    void name(Key key) {
        if (!first) *w++ = ',';
        first = false;
        *w++ = '"';
        std::memcpy(w, key.name, key.len);
        w += key.len;
        *w++ = '"';
        *w++ = ':';
    }
    void text(Key key, Text t) {
        static const char kHex[] = "0123456789ABCDEF";
        name(key);
        *w++ = '"';
        const auto* p = reinterpret_cast<const unsigned char*>(t.str);
        const auto* end = p + t.len;
        while (p < end) {
            // Runs of plain bytes go in one copy, found eight bytes at a time.
            const auto* run = p;
            while (end - p >= 8 && plain8(p)) p += 8;
            while (p < end && *p >= 0x20 && *p != '"' && *p != '\\') ++p;
            std::memcpy(w, run, static_cast<std::size_t>(p - run));
            w += p - run;
            if (p == end) break;
            const unsigned char c = *p++;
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
                    *w++ = kHex[c >> 4];
                    *w++ = kHex[c & 15];
            }
        }
        *w++ = '"';
    }
    void number(Key key, std::int64_t n) {
        name(key);
        w = std::to_chars(w, w + 24, n).ptr;
    }
    void fraction(Key key, double d) {
        name(key);
        yyjson_val v{};
        v.tag = YYJSON_TYPE_NUM | YYJSON_SUBTYPE_REAL;
        v.uni.f64 = d;
        char* end = yyjson_write_number(&v, w);
        // Only a NaN or an infinity fails, and no record holds one.
        if (end) {
            w = end;
        } else {
            ok = false;
        }
    }
};

}  // namespace

yyjson_mut_val* build_flattened_task_val(yyjson_mut_doc* doc, yyjson_val* task) {
    yyjson_mut_val* rec = yyjson_mut_obj(doc);
    if (!rec) return nullptr;
    DocOut out{doc, rec};
    emit(out, read_record(task));
    return rec;
}

bool append_flattened_task(http::Buffer& out, yyjson_val* task) {
    const Record r = read_record(task);
    // Every text byte may become a six-byte escape.
    std::size_t texts = 0;
    for (const Text* t : {&r.id, &r.title, &r.status, &r.type, &r.destination, &r.username,
                          &r.error_detail, &r.uri}) {
        texts += t->len;
    }
    if (texts > (SIZE_MAX - kRecordFrame) / 6) return false;
    char* at = out.tail(kRecordFrame + 6 * texts + 2 * 8);
    if (!at) return false;
    TextOut text{at + 1};
    *at = '{';
    emit(text, r);
    *text.w++ = '}';
    out.commit(static_cast<std::size_t>(text.w - at));
    return text.ok;
}

}  // namespace synods
