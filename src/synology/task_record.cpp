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
    // A slot stays null when its member is missing; the yyjson type checks answer false for null,
    // so a missing member reads as one of the wrong type.
    yyjson_val* values[N] = {};
    yyjson_val* operator[](std::size_t i) const { return values[i]; }
};

// The length leaves out the terminating NUL, to match what yyjson_get_len reports for a member's
// name.
struct Key {
    const char* name;
    std::size_t len;
};

// A null or non-object value gives a result with all slots null, so picks can be chained through
// nested objects without a check at each level.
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
            // Lengths are compared first, so memcmp stays within both names. A slot already filled
            // is passed over, which is what makes the first of two equal names win.
            if (keys[k].len == len && !out.values[k] && std::memcmp(keys[k].name, name, len) == 0) {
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
// For a literal only: sizeof counts the closing NUL, so "id" measures 3 and gives length 2. On a
// pointer it would measure the pointer.
#define SYNODS_KEY(text) key(text, sizeof(text) - 1)

// A string member's text and length; "" unless it is a string. Records have
// always carried a text up to its first NUL, and still do.
struct Text {
    const char* str;
    std::size_t len;
};

// The result points into the parsed reply and is valid only as long as that document. A five-byte
// text with a NUL as its third byte gets length 2.
Text text(yyjson_val* v) {
    if (!yyjson_is_str(v)) return Text{kEmptyText, 0};
    const char* str = yyjson_get_str(v);
    return Text{str, strnlen(str, yyjson_get_len(v))};
}

// The NAS's documentation gives counters as decimal strings while its replies
// carry integers, so both are read; any other value is 0.
std::int64_t counter_value(yyjson_val* v) {
    // yyjson keeps signed and unsigned integers in the same 64 bits, so -5 read as unsigned and
    // cast back is still -5. A real such as 1.5 is not an integer and ends as 0.
    if (yyjson_is_int(v)) return static_cast<std::int64_t>(yyjson_get_uint(v));
    if (!yyjson_is_str(v)) return 0;
    const char* first = yyjson_get_str(v);
    const char* last = first + yyjson_get_len(v);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(first, last, n);
    // The whole string has to be one number in range: "123" gives 123, while "12a", " 12", "+5"
    // and the empty string give 0.
    return ec == std::errc() && end == last ? n : 0;
}

// Keeps the low 32 bits instead of clamping: 4294967297 becomes 1.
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

// A finished task is 1.0 even when its sizes are missing. Otherwise 50 of 200 gives 0.25, and 250
// of 200 is capped at 1.0.
double progress(const char* status, const Transfer& t) {
    if (status_is(status, "finished")) return 1.0;
    if (t.size_downloaded <= 0 || t.size_total <= 0) return 0.0;
    double ratio = static_cast<double>(t.size_downloaded) / static_cast<double>(t.size_total);
    return ratio > 1.0 ? 1.0 : ratio;
}

// -1 stands for no estimate: another status, no speed, or nothing left. With 1000 total, 400
// downloaded and speed 100 the answer is 6; the division rounds down, so less than one second left
// gives 0.
std::int64_t eta_seconds(const char* status, const Transfer& t) {
    if (!status_is(status, "downloading") && !status_is(status, "waiting")) return -1;
    if (t.speed_download <= 0 || t.size_total <= t.size_downloaded) return -1;
    // A negative downloaded count would overflow a signed difference.
    std::uint64_t left =
        static_cast<std::uint64_t>(t.size_total) - static_cast<std::uint64_t>(t.size_downloaded);
    std::uint64_t seconds = left / static_cast<std::uint64_t>(t.speed_download);
    // A negative downloaded count can push the remainder past the signed range: the largest total
    // with -10 downloaded at speed 1 would turn negative in the cast without this cap.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(seconds < kMax ? seconds : kMax);
}

// Measured against the total size, or against the downloaded amount when no total is known: 300
// uploaded of 200 total is 1.5. Unlike progress, it is not capped at 1.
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
    // A code that is present but not an integer is looked up as 0, while a missing one has already
    // returned the general text.
    return syno_error_str(yyjson_is_int(code) ? low32(code) : 0);
}

// Each enumerator is the index of its name in the key table below it, so the two lists must change
// together and in the same order.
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
    // Must stay last, with its four names closing kDetailKeys, because the peer loop reads kPeers
    // + i.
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

// yyjson_mut_strn stores the pointer without copying, so the name and the text must outlive doc.
// For texts taken from a task, that means the parsed reply has to stay alive until the record is
// written out.
void add_text(yyjson_mut_doc* doc, yyjson_mut_val* rec, const char* name, std::size_t name_len,
              Text t) {
    yyjson_mut_val* k = yyjson_mut_strn(doc, name, name_len);
    yyjson_mut_val* v = yyjson_mut_strn(doc, t.str, t.len);
    if (k && v) yyjson_mut_obj_add(rec, k, v);
}

void add_int(yyjson_mut_doc* doc, yyjson_mut_val* rec, const char* name, std::size_t name_len,
             std::int64_t n) {
    yyjson_mut_val* k = yyjson_mut_strn(doc, name, name_len);
    yyjson_mut_val* v = yyjson_mut_sint(doc, n);
    if (k && v) yyjson_mut_obj_add(rec, k, v);
}

// JSON has no form for infinity or NaN; both callers pass ratios whose divisor was checked to be
// positive.
void add_real(yyjson_mut_doc* doc, yyjson_mut_val* rec, const char* name, std::size_t name_len,
              double d) {
    yyjson_mut_val* k = yyjson_mut_strn(doc, name, name_len);
    yyjson_mut_val* v = yyjson_mut_real(doc, d);
    if (k && v) yyjson_mut_obj_add(rec, k, v);
}

// Expands to two arguments, the name and its length, for the add functions above.
#define SYNODS_NAME(text) text, sizeof(text) - 1

}  // namespace

// The record belongs to doc and is not attached to anything here; the caller places it. Null comes
// back only when the object itself cannot be allocated. A task that is not an object still gives a
// full record, with empty texts, zero counts and an eta of -1.
yyjson_mut_val* build_flattened_task_val(yyjson_mut_doc* doc, yyjson_val* task) {
    yyjson_mut_val* rec = yyjson_mut_obj(doc);
    if (!rec) return nullptr;
    const auto top = pick(task, kTaskKeys);
    const auto additional = pick(top[kAdditional], kAdditionalKeys);
    const auto transfer = pick(additional[kTransfer], kTransferKeys);
    const auto detail = pick(additional[kDetail], kDetailKeys);
    const Text status = text(top[kStatus]);
    const Transfer t{counter_value(top[kSize]), counter_value(transfer[kDownloaded]),
                     counter_value(transfer[kUploaded]), counter_value(transfer[kSpeedDown])};
    static const char* const kPeerNames[] = {"connected_peers", "connected_seeders",
                                             "connected_leechers", "total_peers"};

    // A member that cannot be allocated is left out; the rest still follow.
    add_text(doc, rec, SYNODS_NAME("id"), text(top[kId]));
    add_text(doc, rec, SYNODS_NAME("title"), text(top[kTitle]));
    add_text(doc, rec, SYNODS_NAME("status"), status);
    add_text(doc, rec, SYNODS_NAME("type"), text(top[kType]));
    add_int(doc, rec, SYNODS_NAME("size_total"), t.size_total);
    add_int(doc, rec, SYNODS_NAME("size_downloaded"), t.size_downloaded);
    add_int(doc, rec, SYNODS_NAME("size_uploaded"), t.size_uploaded);
    add_int(doc, rec, SYNODS_NAME("speed_download"), t.speed_download);
    add_int(doc, rec, SYNODS_NAME("speed_upload"), counter_value(transfer[kSpeedUp]));
    add_text(doc, rec, SYNODS_NAME("destination"), text(detail[kDestination]));
    add_text(doc, rec, SYNODS_NAME("username"), text(top[kUsername]));
    add_int(doc, rec, SYNODS_NAME("create_time"), counter_value(detail[kCreateTime]));
    add_int(doc, rec, SYNODS_NAME("started_time"), counter_value(detail[kStartedTime]));
    add_int(doc, rec, SYNODS_NAME("completed_time"), counter_value(detail[kCompletedTime]));
    add_real(doc, rec, SYNODS_NAME("progress"), progress(status.str, t));
    add_int(doc, rec, SYNODS_NAME("eta_seconds"), eta_seconds(status.str, t));
    add_real(doc, rec, SYNODS_NAME("seed_ratio"), seed_ratio(t));
    const char* error = error_detail(status.str, additional[kDetail], detail[kErrorCode]);
    add_text(doc, rec, SYNODS_NAME("error_detail"), Text{error, std::strlen(error)});
    add_text(doc, rec, SYNODS_NAME("uri"), text(detail[kUri]));
    for (std::size_t i = 0; i < 4; ++i) {
        // kPeerNames has to follow the order of the last four detail keys: i = 2 reads index 8,
        // connected_leechers, and writes it under that same name.
        add_int(doc, rec, kPeerNames[i], std::strlen(kPeerNames[i]),
                low_bits(counter_value(detail[kPeers + i])));
    }
    return rec;
}

}  // namespace synods
