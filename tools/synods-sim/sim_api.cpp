// The Web API's dispatch: which API lives at which path with which versions and methods,
// the checks a NAS makes before a method runs, and the reply envelope around the result.
#include <memory>

#include "api_internal.h"

namespace synods_sim {
namespace {

using namespace api;

using MutDoc = std::unique_ptr<yyjson_mut_doc, decltype(&yyjson_mut_doc_free)>;

// Several APIs share entry.cgi, so a path does not identify one; `dispatch` finds the row by name
// and then compares the path.
struct Api {
    std::string_view name;
    std::string_view path;
    int min_version;
    int max_version;
    int since_firmware;
};

// Names must be unique, as `dispatch` keeps the last match. `SYNO.DownloadStation2.Task` takes
// version 2 alone and needs firmware 6.
constexpr Api kApis[] = {
    {"SYNO.API.Auth", "/webapi/entry.cgi", 1, 7, 5},
    {"SYNO.DownloadStation.Info", "/webapi/DownloadStation/info.cgi", 1, 2, 5},
    {"SYNO.DownloadStation.Schedule", "/webapi/DownloadStation/schedule.cgi", 1, 1, 5},
    {"SYNO.DownloadStation.Statistic", "/webapi/DownloadStation/statistic.cgi", 1, 1, 5},
    {"SYNO.DownloadStation.Task", "/webapi/DownloadStation/task.cgi", 1, 3, 5},
    {"SYNO.DownloadStation.BTSearch", "/webapi/DownloadStation/btsearch.cgi", 1, 1, 5},
    {"SYNO.DownloadStation.RSS.Site", "/webapi/DownloadStation/RSSsite.cgi", 1, 1, 5},
    {"SYNO.DownloadStation.RSS.Feed", "/webapi/DownloadStation/RSSfeed.cgi", 1, 1, 5},
    {"SYNO.DownloadStation2.Task", "/webapi/entry.cgi", 2, 2, 6},
    {"SYNO.FileStation.List", "/webapi/entry.cgi", 1, 2, 5},
};

// `api` must equal a name in `kApis`, or the method cannot be reached.
struct Method {
    std::string_view api;
    std::string_view name;
    Handler handler;
    bool needs_session;
    int since_version = 1;  // of its API; older versions answer 104
};

// `login` is the one method open without a session, as it is what opens one. `edit` sets
// `since_version` to 2, so version 1 of the Task API is refused for it although the API's own
// range starts at 1.
const Method kMethods[] = {
    {"SYNO.API.Auth", "login", auth_login, false},
    {"SYNO.API.Auth", "logout", auth_logout, true},
    {"SYNO.DownloadStation.Info", "getinfo", info_getinfo, true},
    {"SYNO.DownloadStation.Info", "getconfig", info_getconfig, true},
    {"SYNO.DownloadStation.Info", "setserverconfig", info_setserverconfig, true},
    {"SYNO.DownloadStation.Schedule", "getconfig", schedule_getconfig, true},
    {"SYNO.DownloadStation.Schedule", "setconfig", schedule_setconfig, true},
    {"SYNO.DownloadStation.Statistic", "getinfo", statistic_getinfo, true},
    {"SYNO.DownloadStation.Task", "list", task_list, true},
    {"SYNO.DownloadStation.Task", "getinfo", task_getinfo, true},
    {"SYNO.DownloadStation.Task", "pause", task_pause, true},
    {"SYNO.DownloadStation.Task", "resume", task_resume, true},
    {"SYNO.DownloadStation.Task", "delete", task_delete, true},
    {"SYNO.DownloadStation.Task", "create", task_create, true},
    {"SYNO.DownloadStation.Task", "edit", task_edit, true, 2},
    {"SYNO.DownloadStation.BTSearch", "start", search_start, true},
    {"SYNO.DownloadStation.BTSearch", "list", search_list, true},
    {"SYNO.DownloadStation.BTSearch", "clean", search_clean, true},
    {"SYNO.DownloadStation.BTSearch", "getModule", search_get_module, true},
    {"SYNO.DownloadStation.RSS.Site", "list", rss_site_list, true},
    {"SYNO.DownloadStation.RSS.Site", "refresh", rss_site_refresh, true},
    {"SYNO.DownloadStation.RSS.Feed", "list", rss_feed_list, true},
    {"SYNO.DownloadStation2.Task", "create", task2_create, true},
    {"SYNO.FileStation.List", "list_share", file_list_share, true},
    {"SYNO.FileStation.List", "list", file_list, true},
};

// The checks a NAS makes before a method runs, in its order: the API and where it is
// served, the method, the version, then the session.
int dispatch(Call& call) {
    const Request& request = call.request;
    const std::string* api_name = param(request, "api");
    const std::string* method_name = param(request, "method");
    if (!api_name || !method_name) return kInvalidParameter;  // [NAS]
    const Api* api = nullptr;
    for (const Api& candidate : kApis) {
        // An API too new for the simulated firmware is treated like an unknown name and gets the
        // same error.
        if (candidate.name == *api_name && firmware_at_least(call, candidate.since_firmware)) {
            api = &candidate;
        }
    }
    if (!api || api->path != request.path) return kNoSuchApi;  // [NAS]
    const Method* method = nullptr;
    for (const Method& candidate : kMethods) {
        if (candidate.api == *api_name && candidate.name == *method_name) method = &candidate;
    }
    if (!method) return kNoSuchMethod;  // [NAS]
    const std::string* version_text = param(request, "version");
    // A missing version and one that is not a number end in the same error. Both are looked at
    // after the method, so an unknown method is reported first.
    const auto version = version_text ? parse_int(*version_text) : std::nullopt;
    if (!version) return kInvalidParameter;  // [NAS]
    if (*version < api->min_version || *version > api->max_version ||
        *version < method->since_version) {
        return kVersionUnsupported;  // [NAS]
    }
    // Set before the session check and the handler, which receive nothing but `call`.
    call.version = *version;
    if (method->needs_session) {
        // Zero means the session is accepted; another value is the error code to reply with.
        if (const int refused = check_session(call)) return refused;
    }
    return method->handler(call);
}

}  // namespace

// The state advances before dispatch, so a method sees tasks as they stand at `now`, and this
// happens for refused requests too. The caller must hold the lock on the state, as `serve_api`
// does.
std::string handle_request(State& state, const Request& request, Clock::time_point now) {
    advance(state, now);
    // `call` borrows the raw pointer, so `doc` has to outlive `write_reply`; it is freed on
    // return, once the reply text has been made.
    const MutDoc doc(yyjson_mut_doc_new(nullptr), &yyjson_mut_doc_free);
    // No memory for the document: the clock has moved, but no method has run.
    if (!doc) return write_failed_reply();
    Call call{state, request, doc.get(), now, nullptr, {}, 0, {}};
    const int code = dispatch(call);
    return write_reply(call, code);
}

}  // namespace synods_sim
