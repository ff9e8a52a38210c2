// Download Station information, statistics and configuration; the global
// speed limits and the default destination.
#include <cstring>
#include <string>

#include "synology/core/core.h"
#include "synology/core/operation.h"

namespace synods {

namespace {

const Operation kInfo{&dsm::kInfo,
                      "getinfo",
                      {"info", "HTTP info request failed", "Failed to parse info JSON"},
                      {"Get info failed"}};
const Operation kStats{&dsm::kStatistic,
                       "getinfo",
                       {"stats", "HTTP stats request failed", "Failed to parse stats JSON"},
                       {"Get stats failed"}};
const Operation kConfig{&dsm::kInfo,
                        "getconfig",
                        {"config", "HTTP config request failed", "Failed to parse config JSON"},
                        {"Get config failed"}};
const Operation kSpeedLimit{&dsm::kInfo,
                            "setserverconfig",
                            {"set speed limit", "HTTP set speed limit failed",
                             "Failed to parse set speed limit JSON response"},
                            {"Set speed limit failed"}};
const Operation kGetDestination{&dsm::kInfo,
                                "getconfig",
                                {"get default destination", "HTTP get default destination failed",
                                 "Failed to parse getconfig JSON"},
                                {"Get default destination failed"}};
const Operation kSetDestination{&dsm::kInfo,
                                "setserverconfig",
                                {"set default destination", "HTTP set default destination failed",
                                 "Failed to parse set default destination response"},
                                {"Set default destination failed"}};

// The reply's data, whatever its type, written out again.
const char* query(const Operation& op) {
    SessionPtr s = open_operation();
    if (!s) return kEmptyObject;
    return query_data(*s, op, "");
}

int set_speed_limit(int download_limit, int upload_limit) {
    SessionPtr s = open_operation();
    if (!s) return -1;
    if (download_limit < 0 && upload_limit < 0) return 0;
    std::string params;
    if (download_limit >= 0) params += strformat("&bt_max_download=%d", download_limit);
    if (upload_limit >= 0) params += strformat("&bt_max_upload=%d", upload_limit);
    return send_change(*s, kSpeedLimit, params);
}

const char* get_default_destination() {
    SessionPtr s = open_operation();
    if (!s) return kEmptyText;
    DocPtr doc;
    if (send_get(*s, kGetDestination, "", doc) != 0) return kEmptyText;
    yyjson_val* data = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "data");
    const char* destination = string_member(data, "default_destination");
    return destination ? set_result(destination, std::strlen(destination)) : set_result("", 0);
}

int set_default_destination(const char* destination) {
    SessionPtr s = open_operation(destination, "Destination cannot be empty");
    if (!s) return -1;
    // Encoding that runs out of memory throws: an empty value must not be sent.
    return send_change(*s, kSetDestination,
                       "&default_destination=" + url_encode(settle_destination(destination)));
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API const char* ds_info(void) {
    return guarded(kEmptyObject, [] { return query(kInfo); });
}

SYNODS_API const char* ds_stats(void) {
    return guarded(kEmptyObject, [] { return query(kStats); });
}

SYNODS_API const char* ds_get_config(void) {
    return guarded(kEmptyObject, [] { return query(kConfig); });
}

SYNODS_API int ds_set_speed_limit(int download_limit, int upload_limit) {
    return guarded(-1, [&] { return set_speed_limit(download_limit, upload_limit); });
}

SYNODS_API const char* ds_get_default_destination(void) {
    return guarded(kEmptyText, get_default_destination);
}

SYNODS_API int ds_set_default_destination(const char* destination) {
    return guarded(-1, [&] { return set_default_destination(destination); });
}
