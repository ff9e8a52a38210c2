// SYNO.API.Auth (login, logout and the session every other call needs) and the Download
// Station's information, configuration and statistics.
#include <chrono>
#include <utility>

#include "api_internal.h"

namespace synods_sim::api {

namespace {

constexpr std::int64_t kDeviceLoginVersion = 6;

// The login's 2-step check when the account has a code: a device id handed out before
// stands in for it. 0, or the status code that refuses the login.
int check_second_step(Call& call) {
    const std::string& code = call.state.settings.otp_code;
    if (code.empty()) return 0;
    // [strict] The code and the device fields only count from version 6 on.
    if (call.version < kDeviceLoginVersion) return kCodeRequired;
    const std::string* device_id = param(call.request, "device_id");
    if (device_id && is_trusted_device(call.state, *device_id)) return 0;  // [NAS]
    const std::string* given = param(call.request, "otp_code");
    if (!given || given->empty()) return kCodeRequired;  // [NAS]
    return *given == code ? 0 : kCodeRefused;            // [NAS]
}

// The did of the login reply: a device id to trust when the host asked for one, the one
// it gave, or (for accounts without a code) the session's own.
std::string reply_device_id(Call& call, const std::string& session_did) {
    const std::string* token = param(call.request, "enable_device_token");
    if (call.version >= kDeviceLoginVersion && token && *token == "yes") {
        return trust_new_device(call.state);
    }
    if (call.state.settings.otp_code.empty()) return session_did;
    const std::string* device_id = param(call.request, "device_id");
    return device_id && is_trusted_device(call.state, *device_id) ? *device_id : std::string();
}

}  // namespace

int check_session(Call& call) {
    // [strict] A NAS takes the session from either; both must be there and agree.
    const std::string* sid = param(call.request, "_sid");
    if (!sid || sid->empty() || cookie_value(call.request.cookie, "id") != *sid) {
        return kInvalidSid;
    }
    const auto found = call.state.sessions.find(*sid);
    if (found == call.state.sessions.end()) return kInvalidSid;  // [NAS]
    SessionEntry& session = found->second;
    // [NAS] Idle sessions time out; the time counts from the last request that used it.
    const double ttl = call.state.settings.session_ttl;
    const std::chrono::duration<double> idle = call.now - session.last_used;
    if (session.expired || (ttl > 0 && idle.count() > ttl)) return kSessionTimeout;
    session.last_used = call.now;
    call.account = session.account;
    return 0;
}

int auth_login(Call& call) {
    const std::string* account = param(call.request, "account");
    const std::string* password = param(call.request, "passwd");
    if (!account || !password) return kInvalidParameter;  // [NAS]
    const Settings& settings = call.state.settings;
    if (*account != settings.account || *password != settings.password) {
        return kLoginRefused;  // [NAS]
    }
    if (const int refused = check_second_step(call)) return refused;
    const IssuedSession session = open_session(call.state, *account, call.now);
    const std::string did = reply_device_id(call, session.did);
    call.data = yyjson_mut_obj(call.doc);
    if (!did.empty())
        yyjson_mut_obj_add_strncpy(call.doc, call.data, "did", did.data(), did.size());
    yyjson_mut_obj_add_strncpy(call.doc, call.data, "sid", session.sid.data(), session.sid.size());
    return 0;
}

int auth_logout(Call& call) {
    close_session(call.state, *param(call.request, "_sid"));
    return 0;
}

// --- Download Station information, configuration and statistics ---

int info_getinfo(Call& call) {
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_true(call.doc, call.data, "is_manager");
    yyjson_mut_obj_add_int(call.doc, call.data, "version", 3543);
    yyjson_mut_obj_add_str(call.doc, call.data, "version_string", "3.8.16-3543");
    return 0;
}

int info_getconfig(Call& call) {
    const ServerConfig& config = call.state.config;
    yyjson_mut_doc* doc = call.doc;
    call.data = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_int(doc, call.data, "bt_max_download", config.bt_max_download);
    yyjson_mut_obj_add_int(doc, call.data, "bt_max_upload", config.bt_max_upload);
    add_text(doc, call.data, "default_destination", config.default_destination);
    yyjson_mut_obj_add_false(doc, call.data, "emule_enabled");
    yyjson_mut_obj_add_int(doc, call.data, "ftp_max_download", 0);
    yyjson_mut_obj_add_int(doc, call.data, "http_max_download", 0);
    yyjson_mut_obj_add_false(doc, call.data, "unzip_service_enabled");
    return 0;
}

// Changes only what the request names, and nothing when one value is unusable.
int info_setserverconfig(Call& call) {
    ServerConfig next = call.state.config;
    bool changed = false;
    const std::pair<const char*, std::int64_t ServerConfig::*> kLimits[] = {
        {"bt_max_download", &ServerConfig::bt_max_download},
        {"bt_max_upload", &ServerConfig::bt_max_upload},
    };
    for (const auto& [name, field] : kLimits) {
        const std::string* text = param(call.request, name);
        if (!text) continue;
        const auto value = parse_int(*text);
        if (!value || *value < 0) return kInvalidParameter;  // [NAS]
        next.*field = *value;
        changed = true;
    }
    if (const std::string* destination = param(call.request, "default_destination")) {
        auto resolved = resolve_destination(call.state, *destination);
        if (!resolved) return kDestinationDenied;  // [NAS]
        next.default_destination = std::move(*resolved);
        changed = true;
    }
    if (!changed) return kInvalidParameter;  // [strict]
    set_config(call.state, std::move(next));
    return 0;
}

int statistic_getinfo(Call& call) {
    std::int64_t down = 0;
    std::int64_t up = 0;
    for (const auto& [number, task] : call.state.tasks) {
        down += speed_download(call.state, task);
        up += speed_upload(call.state, task);
    }
    call.data = yyjson_mut_obj(call.doc);
    add_counter(call, call.data, "speed_download", down);
    add_counter(call, call.data, "speed_upload", up);
    return 0;
}

// --- The download schedule ---

std::optional<bool> read_bool(const Request& request, std::string_view name, bool* bad) {
    const std::string* text = param(request, name);
    if (!text) return std::nullopt;
    if (*text == "true") return true;
    if (*text == "false") return false;
    *bad = true;
    return std::nullopt;
}

int schedule_getconfig(Call& call) {
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_bool(call.doc, call.data, "enabled", call.state.config.schedule_enabled);
    yyjson_mut_obj_add_bool(call.doc, call.data, "emule_enabled",
                            call.state.config.emule_schedule_enabled);
    return 0;
}

// Changes only what the request names, and nothing when one value is not a boolean.
int schedule_setconfig(Call& call) {
    bool bad = false;
    const auto enabled = read_bool(call.request, "enabled", &bad);
    const auto emule_enabled = read_bool(call.request, "emule_enabled", &bad);
    if (bad) return kInvalidParameter;                         // [NAS]
    if (!enabled && !emule_enabled) return kInvalidParameter;  // [strict]
    ServerConfig next = call.state.config;
    next.schedule_enabled = enabled.value_or(next.schedule_enabled);
    next.emule_schedule_enabled = emule_enabled.value_or(next.emule_schedule_enabled);
    set_config(call.state, std::move(next));
    return 0;
}

}  // namespace synods_sim::api
