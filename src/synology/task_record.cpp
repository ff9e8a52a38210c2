// The flattened task record: the nested task of a reply as one flat object.
#include "synology/task_record.h"

#include <strings.h>

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "synology/core.h"

namespace synods {

namespace {

const char* text(yyjson_val* obj, const char* key) {
    const char* s = string_member(obj, key);
    return s ? s : kEmptyText;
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

std::int64_t counter(yyjson_val* obj, const char* key) {
    return counter_value(member(obj, key));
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

const char* error_detail(const char* status, yyjson_val* detail) {
    if (!status_is(status, "error")) return kEmptyText;
    // A code is a code, not a counter: only an integer names one.
    yyjson_val* code = member(detail, "error_code");
    return code ? syno_error_str(yyjson_is_int(code) ? low32(code) : 0) : "Download error";
}

}  // namespace

yyjson_mut_val* build_flattened_task_val(yyjson_mut_doc* doc, yyjson_val* task) {
    yyjson_mut_val* rec = yyjson_mut_obj(doc);
    if (!rec) return nullptr;
    yyjson_val* additional = member(task, "additional");
    yyjson_val* transfer = member(additional, "transfer");
    yyjson_val* detail = member(additional, "detail");
    const char* status = text(task, "status");
    const Transfer t{counter(task, "size"), counter(transfer, "size_downloaded"),
                     counter(transfer, "size_uploaded"), counter(transfer, "speed_download")};

    // A member that cannot be allocated is left out; the rest still follow.
    yyjson_mut_obj_add_str(doc, rec, "id", text(task, "id"));
    yyjson_mut_obj_add_str(doc, rec, "title", text(task, "title"));
    yyjson_mut_obj_add_str(doc, rec, "status", status);
    yyjson_mut_obj_add_str(doc, rec, "type", text(task, "type"));
    yyjson_mut_obj_add_int(doc, rec, "size_total", t.size_total);
    yyjson_mut_obj_add_int(doc, rec, "size_downloaded", t.size_downloaded);
    yyjson_mut_obj_add_int(doc, rec, "size_uploaded", t.size_uploaded);
    yyjson_mut_obj_add_int(doc, rec, "speed_download", t.speed_download);
    yyjson_mut_obj_add_int(doc, rec, "speed_upload", counter(transfer, "speed_upload"));
    yyjson_mut_obj_add_str(doc, rec, "destination", text(detail, "destination"));
    yyjson_mut_obj_add_str(doc, rec, "username", text(task, "username"));
    yyjson_mut_obj_add_int(doc, rec, "create_time", counter(detail, "create_time"));
    yyjson_mut_obj_add_int(doc, rec, "started_time", counter(detail, "started_time"));
    yyjson_mut_obj_add_int(doc, rec, "completed_time", counter(detail, "completed_time"));
    yyjson_mut_obj_add_real(doc, rec, "progress", progress(status, t));
    yyjson_mut_obj_add_int(doc, rec, "eta_seconds", eta_seconds(status, t));
    yyjson_mut_obj_add_real(doc, rec, "seed_ratio", seed_ratio(t));
    yyjson_mut_obj_add_str(doc, rec, "error_detail", error_detail(status, detail));
    yyjson_mut_obj_add_str(doc, rec, "uri", text(detail, "uri"));
    for (const char* key :
         {"connected_peers", "connected_seeders", "connected_leechers", "total_peers"}) {
        yyjson_mut_obj_add_int(doc, rec, key, low_bits(counter(detail, key)));
    }
    return rec;
}

}  // namespace synods
