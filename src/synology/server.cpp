// Download Station information, statistics and configuration; the global
// speed limits and the default destination.
#include <cstring>
#include <string>

#include "synology/core.h"
#include "synology/data_query.h"

namespace synods {

namespace {

constexpr const char kInfoApi[] =
    "/webapi/DownloadStation/info.cgi?api=SYNO.DownloadStation.Info&version=1";
constexpr const char kStatisticApi[] =
    "/webapi/DownloadStation/statistic.cgi?api=SYNO.DownloadStation.Statistic&version=1";

// How one request of this file is sent and how its failures read.
struct Operation {
    // Holds the whole path up to the version parameter, not just an API name; path_of appends the
    // method to it directly.
    const char* api;
    const char* method;
    Texts texts;
    const char* refused;  // precedes " (code %d: %s)"
};

// Uses the same method name as kStats; only the api path makes them different requests.
const Operation kInfo{kInfoApi,
                      "getinfo",
                      {"info", "HTTP info request failed", "Failed to parse info JSON"},
                      "Get info failed"};
const Operation kStats{kStatisticApi,
                       "getinfo",
                       {"stats", "HTTP stats request failed", "Failed to parse stats JSON"},
                       "Get stats failed"};
// Sends the same request as kGetDestination. They are kept apart for their failure texts, and
// because this one returns all the data while the other picks a single member.
const Operation kConfig{kInfoApi,
                        "getconfig",
                        {"config", "HTTP config request failed", "Failed to parse config JSON"},
                        "Get config failed"};
// Shares its method with kSetDestination, so the parameters alone decide which setting is changed.
// Each caller sends only the fields it means to set.
const Operation kSpeedLimit{kInfoApi,
                            "setserverconfig",
                            {"set speed limit", "HTTP set speed limit failed",
                             "Failed to parse set speed limit JSON response"},
                            "Set speed limit failed"};
const Operation kGetDestination{kInfoApi,
                                "getconfig",
                                {"get default destination", "HTTP get default destination failed",
                                 "Failed to parse getconfig JSON"},
                                "Get default destination failed"};
const Operation kSetDestination{kInfoApi,
                                "setserverconfig",
                                {"set default destination", "HTTP set default destination failed",
                                 "Failed to parse set default destination response"},
                                "Set default destination failed"};

// Joins params without a separator: it must be empty or begin with "&", with its values already
// encoded. For kSpeedLimit, "&bt_max_download=500" gives a path ending in
// "&method=setserverconfig&bt_max_download=500".
std::string path_of(const Operation& op, const std::string& params) {
    return strformat("%s&method=%s%s", op.api, op.method, params.c_str());
}

// Sends the operation's method with its parameters and reads the reply
// envelope. Returns 0 with doc holding an accepted reply, else the status code
// of a refusal, or -1 when there is none.
int send(const Session& s, const Operation& op, const std::string& params, DocPtr& doc) {
    return request_renewing(s, get_with_sid(path_of(op, params)), op.texts, op.refused, doc);
}

// The reply's data, whatever its type, written out again.
const char* query(const Operation& op) {
    // Opens the session itself, so the exported functions that use it need no check of their own.
    // By contrast, send and change take a session their caller has already opened.
    SessionPtr s = begin_session_call();
    if (!s) return kEmptyObject;
    return query_data(*s, path_of(op, ""), op.texts, op.refused);
}

int change(const Session& s, const Operation& op, const std::string& params) {
    return send_change(s, path_of(op, params), op.texts, op.refused);
}

// A negative limit means leave that direction as it is, while 0 is a real value and is sent. With
// 500 and -1 the parameters are just "&bt_max_download=500"; with 0 and 200 both fields go out.
int set_speed_limit(int download_limit, int upload_limit) {
    SessionPtr s = begin_session_call();
    if (!s) return -1;
    // With nothing to change, this succeeds without a request. It stands after the session check,
    // so the call still fails on a session that is not connected.
    if (download_limit < 0 && upload_limit < 0) return 0;
    std::string params;
    if (download_limit >= 0) params += strformat("&bt_max_download=%d", download_limit);
    if (upload_limit >= 0) params += strformat("&bt_max_upload=%d", upload_limit);
    return change(*s, kSpeedLimit, params);
}

// An empty text can mean a failed call or a reply that names no destination, so the returned text
// alone does not tell the two apart.
const char* get_default_destination() {
    SessionPtr s = begin_session_call();
    if (!s) return kEmptyText;
    DocPtr doc;
    if (send(*s, kGetDestination, "", doc) != 0) return kEmptyText;
    // yyjson_obj_get gives null for a missing key or a root that is not an object, so an odd reply
    // ends as an absent destination instead of a crash.
    yyjson_val* data = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "data");
    const char* destination = string_member(data, "default_destination");
    // The text belongs to doc, which is released on return, so set_result copies it first. When
    // the member is absent, the thread's result text is emptied too, leaving no earlier result in
    // it.
    return destination ? set_result(destination, std::strlen(destination)) : set_result("", 0);
}

int set_default_destination(const char* destination) {
    SessionPtr s = begin_session_call();
    if (!s) return -1;
    // Null and "" are refused alike, before the text is settled and encoded. The session was
    // checked first, so a closed one is reported ahead of a bad argument.
    if (!destination || !*destination) {
        set_error(Kind::Argument, "Destination cannot be empty");
        return -1;
    }
    // Encoding that runs out of memory throws: an empty value must not be sent.
    return change(*s, kSetDestination,
                  "&default_destination=" + url_encode(settle_destination(destination)));
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API const char* ds_info(void) {
    // query needs to know which operation to send, while guarded is given a callable without
    // arguments; the lambda fixes the choice. get_default_destination takes none and is passed
    // directly.
    return guarded(kEmptyObject, [] { return query(kInfo); });
}

SYNODS_API const char* ds_stats(void) {
    return guarded(kEmptyObject, [] { return query(kStats); });
}

SYNODS_API const char* ds_get_config(void) {
    return guarded(kEmptyObject, [] { return query(kConfig); });
}

SYNODS_API int ds_set_speed_limit(int download_limit, int upload_limit) {
    // The -1 given to guarded equals the value set_speed_limit returns for an unusable session, so
    // hosts have one failure value to test for there.
    return guarded(-1, [&] { return set_speed_limit(download_limit, upload_limit); });
}

SYNODS_API const char* ds_get_default_destination(void) {
    return guarded(kEmptyText, get_default_destination);
}

SYNODS_API int ds_set_default_destination(const char* destination) {
    return guarded(-1, [&] { return set_default_destination(destination); });
}
