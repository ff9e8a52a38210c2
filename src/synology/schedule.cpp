// The download schedule: whether Download Station keeps to its time plan.
#include <string>

#include "synology/core.h"
#include "synology/data_query.h"

namespace synods {

namespace {

// Reads and sets the two switches of the download schedule. Reading passes the reply's data object
// on as JSON without looking inside it; setting checks both values, then sends them in one request
// and returns its outcome. Both need a session before anything else happens.
constexpr const char kScheduleApi[] =
    "/webapi/DownloadStation/schedule.cgi?api=SYNO.DownloadStation.Schedule&version=1";

// The two sets differ only in their first text, which tells a failed read from a failed change.
const Texts kGetTexts{"get schedule", "HTTP schedule request failed",
                      "Failed to parse schedule JSON"};
const Texts kSetTexts{"set schedule", "HTTP schedule request failed",
                      "Failed to parse schedule JSON"};

const char* schedule() {
    SessionPtr s = begin_session_call();
    if (!s) return kEmptyObject;
    return query_object(*s, std::string(kScheduleApi) + "&method=getconfig", kGetTexts,
                        "Get schedule failed");
}

// A switch is 0 or 1, nothing else: another value is a mistake of the host's.
bool is_switch(int value, const char* name) {
    if (value == 0 || value == 1) return true;
    // name is the parameter's own name, so the host learns which of the two values was wrong.
    set_error(Kind::Argument, "%s must be 0 or 1", name);
    return false;
}

int set_schedule(int enabled, int emule_enabled) {
    SessionPtr s = begin_session_call();
    if (!s) return -1;
    // Both values are checked before the request is built, so a bad second one does not leave the
    // first already applied.
    if (!is_switch(enabled, "enabled") || !is_switch(emule_enabled, "emule_enabled")) return -1;
    // Both switches go out each time: to change one, the host must pass the other's present value
    // as well. set_schedule(1, 0) ends in "&enabled=true&emule_enabled=false", and as only these
    // two words can appear, nothing needs encoding.
    const std::string path =
        strformat("%s&method=setconfig&enabled=%s&emule_enabled=%s", kScheduleApi,
                  enabled ? "true" : "false", emule_enabled ? "true" : "false");
    return send_change(*s, path, kSetTexts, "Set schedule failed");
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API const char* ds_schedule(void) {
    return guarded(kEmptyObject, schedule);
}

SYNODS_API int ds_set_schedule(int enabled, int emule_enabled) {
    return guarded(-1, [&] { return set_schedule(enabled, emule_enabled); });
}
