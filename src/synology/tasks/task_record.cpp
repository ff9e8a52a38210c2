// The flattened task record and the task in full, read from the nested task
// of a reply: its counters clamped, its progress, time left and ratio worked out.
#include "synology/tasks/task_record.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>

#include "synology/core/core.h"
#include "synology/core/utf8.h"
#include "synology/tasks/task_keys.h"

namespace synods {

namespace {

// The members of one object that a record reads, found in one pass over it.
// As yyjson_obj_get does, the first member of a name counts.
template <std::size_t N>
struct Picked {
    // Null stands for a name the object does not hold; field_of turns it into an Absent field.
    yyjson_val* values[N] = {};
    yyjson_val* operator[](std::size_t i) const { return values[i]; }
};

// Each value lands at the index its name has in keys, so the enums that index the result must keep
// the order of their lists.
template <std::size_t N>
Picked<N> pick(yyjson_val* obj, const Key (&keys)[N]) {
    Picked<N> out;
    // A null or a value of another type gives nulls throughout, so the result of one pick can go
    // straight into the next: a task without "additional" ends in absent fields, with no check at
    // each level.
    if (!yyjson_is_obj(obj)) return out;
    std::size_t i, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(obj, i, max, key, val) {
        const std::size_t len = yyjson_get_len(key);
        const char* name = yyjson_get_str(key);
        for (std::size_t k = 0; k < N; ++k) {
            // The length is compared first, so an empty name is ruled out before its first byte is
            // read, and memcmp stays within both names. A slot already filled is passed over:
            // {"size":1,"size":2} gives 1.
            if (keys[k].len == len && keys[k].name[0] == name[0] && !out.values[k] &&
                std::memcmp(keys[k].name, name, len) == 0) {
                out.values[k] = val;
                break;
            }
        }
    }
    return out;
}

// Puts a document's value in the same form the plain reader fills, so that record_of serves both.
// Unlike that reader it sets no str for an integer, and counter then has no digits to hand on.
FieldValue field_of(yyjson_val* v) {
    FieldValue f;
    if (!v) return f;
    if (yyjson_is_str(v)) {
        f.kind = FieldValue::Kind::Text;
        f.str = yyjson_get_str(v);
        f.len = yyjson_get_len(v);
    } else if (yyjson_is_uint(v)) {
        f.kind = FieldValue::Kind::Uint;
        f.bits = yyjson_get_uint(v);
    } else if (yyjson_is_sint(v)) {
        f.kind = FieldValue::Kind::Sint;
        // The sign is kept in the two's complement bits: -5 is stored as 2^64 - 5, and
        // counter_value casts it back to -5.
        f.bits = static_cast<std::uint64_t>(yyjson_get_sint(v));
    } else if (yyjson_is_raw(v)) {
        f.kind = FieldValue::Kind::Raw;
        f.str = yyjson_get_raw(v);
        f.len = yyjson_get_len(v);
    } else {
        // An object is told apart from the other kinds because error_detail asks whether "detail"
        // is one. Reals, booleans, null and lists all end as Other, which reads as empty text or
        // 0.
        f.kind = yyjson_is_obj(v) ? FieldValue::Kind::Object : FieldValue::Kind::Other;
    }
    return f;
}

template <std::size_t N>
void convert(FieldValue (&out)[N], const Picked<N>& picked) {
    for (std::size_t i = 0; i < N; ++i) out[i] = field_of(picked[i]);
}

// A missing text or one of another type becomes an empty text with a real pointer, not a null one.
Text text(const FieldValue& v) {
    if (v.kind != FieldValue::Kind::Text) return Text{kEmptyText, 0};
    return Text{v.str, v.len};
}

Text text(yyjson_val* v) {
    return text(field_of(v));
}

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// Decimal digits, with an optional minus, as a counter: one past the range
// is the end of the range it passed.
std::int64_t decimal_counter(const char* first, const char* last) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(first, last, n);
    // The whole text has to be a number: "12.5" stops at the point and "+5" at the sign, and both
    // give 0. Digits that pass the range are still consumed to the end, so 9223372036854775808
    // gets past this test and is clamped below. An empty text gets past it too, but carries an
    // error code and gives 0.
    if (end != last) return 0;
    if (ec == std::errc::result_out_of_range) return *first == '-' ? kMin64 : kMax64;
    return ec == std::errc() ? n : 0;
}

// The NAS's documentation gives counters as decimal strings while its replies
// carry integers, so both are read; an integer beyond 64 bits (kept as its
// digits) clamps too, and any other value is 0.
std::int64_t counter_value(const FieldValue& v) {
    switch (v.kind) {
        case FieldValue::Kind::Uint:
            // The comparison is made unsigned, before the cast: 2^63 cast as it is would come out
            // negative.
            return v.bits > static_cast<std::uint64_t>(kMax64) ? kMax64
                                                               : static_cast<std::int64_t>(v.bits);
        case FieldValue::Kind::Sint: return static_cast<std::int64_t>(v.bits);
        case FieldValue::Kind::Text:
        case FieldValue::Kind::Raw: return decimal_counter(v.str, v.str + v.len);
        default: return 0;
    }
}

std::int64_t counter_value(yyjson_val* v) {
    return counter_value(field_of(v));
}

// A counter, with the digits the reply gave when they are its own.
Counter counter(const FieldValue& v) {
    // Digits stay null for a counter given as text, since its bytes may differ from the value's
    // own: "007" counts as 7.
    Counter c{counter_value(v), Text{nullptr, 0}};
    // Integers read from the bytes have at most 18 digits: never clamped.
    if ((v.kind == FieldValue::Kind::Uint || v.kind == FieldValue::Kind::Sint) && v.str)
        c.digits = Text{v.str, v.len};
    return c;
}

std::int32_t clamp32(std::int64_t n) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(n > kMax ? kMax : n < kMin ? kMin : n);
}

// The states a record's derived members depend on, told once per task.
enum class Phase { Other, Finished, Downloading, Waiting, Error };

// The text is compared by its length, not up to a terminating zero, and without regard to case.
bool status_is(Text status, const char* word, std::size_t len) {
    return status.len == len && strncasecmp(status.str, word, len) == 0;
}

// The length picks the one word worth comparing, so each case label must equal the length of its
// word. Any other status is Other, which has no time left and no error text but still a progress
// from its counters.
Phase phase_of(Text status) {
    switch (status.len) {
        case 5: return status_is(status, "error", 5) ? Phase::Error : Phase::Other;
        case 7: return status_is(status, "waiting", 7) ? Phase::Waiting : Phase::Other;
        case 8: return status_is(status, "finished", 8) ? Phase::Finished : Phase::Other;
        case 11: return status_is(status, "downloading", 11) ? Phase::Downloading : Phase::Other;
        default: return Phase::Other;
    }
}

struct Transfer {
    std::int64_t size_total;
    std::int64_t size_downloaded;
    std::int64_t size_uploaded;
    std::int64_t speed_download;
};

// The share of a size that is downloaded, 0.0 to 1.0.
double done_ratio(std::int64_t downloaded, std::int64_t total) {
    // The test on total also keeps the division from a zero. 250 of 1000 gives 0.25, and 1200 of
    // 1000 is held at 1.0.
    if (downloaded <= 0 || total <= 0) return 0.0;
    double ratio = static_cast<double>(downloaded) / static_cast<double>(total);
    return ratio > 1.0 ? 1.0 : ratio;
}

double progress(Phase phase, const Transfer& t) {
    // A finished task is complete whatever its counters say, even when both are 0.
    if (phase == Phase::Finished) return 1.0;
    return done_ratio(t.size_downloaded, t.size_total);
}

std::int64_t eta_seconds(Phase phase, const Transfer& t) {
    // -1 means that there is no estimate.
    if (phase != Phase::Downloading && phase != Phase::Waiting) return -1;
    // Past this line the speed is above zero and the total exceeds the downloaded count, so the
    // division is defined and the difference below is positive.
    if (t.speed_download <= 0 || t.size_total <= t.size_downloaded) return -1;
    // A negative downloaded count would overflow a signed difference.
    std::uint64_t left =
        static_cast<std::uint64_t>(t.size_total) - static_cast<std::uint64_t>(t.size_downloaded);
    // Rounds down: 1000 in all with 400 downloaded at 50 a second leaves 600 / 50 = 12, while 99
    // left at 100 a second gives 0.
    std::uint64_t seconds = left / static_cast<std::uint64_t>(t.speed_download);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A total of 2^63 - 1 with -1 downloaded leaves 2^63, which at a speed of 1 no longer fits the
    // signed result and is held at its maximum.
    return static_cast<std::int64_t>(seconds < kMax ? seconds : kMax);
}

double seed_ratio(const Transfer& t) {
    if (t.size_uploaded <= 0) return 0.0;
    // The full size is the base where it is known, the downloaded count where it is not. The ratio
    // is not capped: 300 uploaded of a size of 200 gives 1.5.
    if (t.size_total > 0)
        return static_cast<double>(t.size_uploaded) / static_cast<double>(t.size_total);
    if (t.size_downloaded > 0)
        return static_cast<double>(t.size_uploaded) / static_cast<double>(t.size_downloaded);
    return 0.0;
}

// The detail argument is the "detail" member itself and code is the "error_code" inside it. The
// result must end in a zero, as record_of measures it with strlen.
const char* error_detail(Phase phase, const FieldValue& detail, const FieldValue& code) {
    if (phase != Phase::Error) return kEmptyText;
    // A code is a code, not a counter: only an integer names one.
    if (detail.kind != FieldValue::Kind::Object || code.kind == FieldValue::Kind::Absent)
        return "Download error";
    // A code that is present but no integer, such as "105" in quotes, is looked up as 0.
    const bool integer = code.kind == FieldValue::Kind::Uint || code.kind == FieldValue::Kind::Sint;
    return syno_error_str(integer ? low32(code.bits) : 0);
}

// The values of this enum index the list below it, so a name added to one needs its place in the
// other; the same holds for the file, tracker and peer pairs.
enum ListKey { kFiles, kTrackers, kPeerList };
constexpr Key kListKeys[] = {SYNODS_FIELD("file"), SYNODS_FIELD("tracker"), SYNODS_FIELD("peer")};
enum FileKey { kFileName, kFileSize, kFileDownloaded, kFilePriority };
constexpr Key kFileKeys[] = {SYNODS_FIELD("filename"), SYNODS_FIELD("size"),
                             SYNODS_FIELD("size_downloaded"), SYNODS_FIELD("priority")};
enum TrackerKey { kTrackerUrl, kTrackerStatus, kSeeds, kTrackerPeers, kUpdateTimer };
constexpr Key kTrackerKeys[] = {SYNODS_FIELD("url"), SYNODS_FIELD("status"), SYNODS_FIELD("seeds"),
                                SYNODS_FIELD("peers"), SYNODS_FIELD("update_timer")};
enum PeerKey { kAddress, kAgent, kPeerProgress, kPeerDown, kPeerUp };
constexpr Key kPeerKeys[] = {SYNODS_FIELD("address"), SYNODS_FIELD("agent"),
                             SYNODS_FIELD("progress"), SYNODS_FIELD("speed_download"),
                             SYNODS_FIELD("speed_upload")};

yyjson_val* array_or_null(yyjson_val* v) {
    return yyjson_is_arr(v) ? v : nullptr;
}

}  // namespace

// The way through a document to the fields that read_plain_task fills from bytes. Texts still
// point into the document, which must outlive their use.
TaskFields fields_of(yyjson_val* task) {
    TaskFields f;
    const auto top = pick(task, kTaskKeys);
    const auto additional = pick(top[kAdditional], kAdditionalKeys);
    convert(f.top, top);
    convert(f.additional, additional);
    convert(f.transfer, pick(additional[kTransfer], kTransferKeys));
    convert(f.detail, pick(additional[kDetail], kDetailKeys));
    return f;
}

// Works from the fields alone, so it does not matter which reader filled them. The counters and
// the status come first, as the derived members are worked out from them.
TaskRecord record_of(const TaskFields& f) {
    const FieldValue* top = f.top;
    const FieldValue* transfer = f.transfer;
    const FieldValue* detail = f.detail;
    TaskRecord r;
    r.id = text(top[kId]);
    r.title = text(top[kTitle]);
    r.status = text(top[kStatus]);
    r.type = text(top[kType]);
    r.size_total = counter(top[kSize]);
    r.size_downloaded = counter(transfer[kDownloaded]);
    r.size_uploaded = counter(transfer[kUploaded]);
    r.speed_download = counter(transfer[kSpeedDown]);
    r.speed_upload = counter(transfer[kSpeedUp]);
    const Transfer t{r.size_total.value, r.size_downloaded.value, r.size_uploaded.value,
                     r.speed_download.value};
    r.destination = text(detail[kDestination]);
    r.username = text(top[kUsername]);
    r.create_time = counter(detail[kCreateTime]);
    r.started_time = counter(detail[kStartedTime]);
    r.completed_time = counter(detail[kCompletedTime]);
    const Phase phase = phase_of(r.status);
    r.progress = progress(phase, t);
    r.eta_seconds = eta_seconds(phase, t);
    r.seed_ratio = seed_ratio(t);
    const char* error = error_detail(phase, f.additional[kDetail], detail[kErrorCode]);
    r.error_detail = Text{error, std::strlen(error)};
    r.uri = text(detail[kUri]);
    // kPeers is 6, so this reads detail fields 6 to 9: connected peers, seeders, leechers, then
    // total peers. The order of kDetailKeys is therefore also the order of r.peers.
    for (std::size_t i = 0; i < 4; ++i) {
        r.peers[i] = counter(detail[kPeers + i]);
        const std::int32_t clamped = clamp32(r.peers[i].value);
        // The digits go when the value is clamped, as they would still spell the old one:
        // 3000000000 becomes 2147483647 with no digits.
        if (clamped != r.peers[i].value) r.peers[i] = Counter{clamped, Text{nullptr, 0}};
    }
    return r;
}

TaskRecord read_record(yyjson_val* task) {
    return record_of(fields_of(task));
}

FileEntry read_file(yyjson_val* file, std::size_t index) {
    const auto m = pick(file, kFileKeys);
    FileEntry f;
    // The index is the position the caller passes in, not a member of the file object.
    f.index = static_cast<std::int64_t>(index);
    f.name = text(m[kFileName]);
    f.size = counter_value(m[kFileSize]);
    f.size_downloaded = counter_value(m[kFileDownloaded]);
    f.progress = done_ratio(f.size_downloaded, f.size);
    f.priority = text(m[kFilePriority]);
    return f;
}

TrackerEntry read_tracker(yyjson_val* tracker, std::size_t) {
    // A tracker that is no object still gives an entry, with empty texts and zero counts.
    const auto m = pick(tracker, kTrackerKeys);
    return TrackerEntry{text(m[kTrackerUrl]), text(m[kTrackerStatus]), counter_value(m[kSeeds]),
                        counter_value(m[kTrackerPeers]), counter_value(m[kUpdateTimer])};
}

PeerEntry read_peer(yyjson_val* peer, std::size_t) {
    const auto m = pick(peer, kPeerKeys);
    // A share the NAS gives as a real; anything but a number is 0.
    yyjson_val* share = m[kPeerProgress];
    // Integers count as numbers here too, so a share of 1 reads as 1.0, while "0.5" in quotes
    // gives 0.0. The share is passed on as given, not held to 0.0 to 1.0 as done_ratio does.
    return PeerEntry{text(m[kAddress]), text(m[kAgent]),
                     yyjson_is_num(share) ? yyjson_get_num(share) : 0.0,
                     counter_value(m[kPeerDown]), counter_value(m[kPeerUp])};
}

// TaskFields has no place for the lists, so they are picked from the document itself. One that is
// missing or not an array comes back as null, and the others are unaffected.
DetailLists read_detail_lists(yyjson_val* task) {
    const auto top = pick(task, kTaskKeys);
    const auto lists = pick(top[kAdditional], kListKeys);
    return DetailLists{array_or_null(lists[kFiles]), array_or_null(lists[kTrackers]),
                       array_or_null(lists[kPeerList])};
}

}  // namespace synods
