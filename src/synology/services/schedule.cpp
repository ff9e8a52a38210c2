// The download schedule: whether Download Station keeps to its time plan.
#include <string>

#include "synology/core/operation.h"

namespace synods {

namespace {

const Operation kGetSchedule{
    &dsm::kSchedule,
    "getconfig",
    {"get schedule", "HTTP schedule request failed", "Failed to parse schedule JSON"},
    {"Get schedule failed"}};
const Operation kSetSchedule{
    &dsm::kSchedule,
    "setconfig",
    {"set schedule", "HTTP schedule request failed", "Failed to parse schedule JSON"},
    {"Set schedule failed"}};

const char* schedule() {
    SessionPtr s = open_operation();
    if (!s) return kEmptyObject;
    return query_object(*s, kGetSchedule, "");
}

// A switch is 0 or 1, nothing else: another value is a mistake of the host's.
bool is_switch(int value, const char* name) {
    if (value == 0 || value == 1) return true;
    set_error(Kind::Argument, "%s must be 0 or 1", name);
    return false;
}

int set_schedule(int enabled, int emule_enabled) {
    SessionPtr s = open_operation();
    if (!s) return -1;
    if (!is_switch(enabled, "enabled") || !is_switch(emule_enabled, "emule_enabled")) return -1;
    return send_change(*s, kSetSchedule,
                       strformat("&enabled=%s&emule_enabled=%s", enabled ? "true" : "false",
                                 emule_enabled ? "true" : "false"));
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
