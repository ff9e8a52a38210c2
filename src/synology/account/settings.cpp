// The setters: each checks its value and publishes the changed session.
#include <cstring>

#include "export_api.h"
#include "synology/core/errors.h"
#include "synology/core/session_store.h"

namespace synods {

namespace {

// Changes settings of the calling thread's session for C callers, who get 0 or -1 back. An
// exported function runs its inner setter under guarded, so an exception becomes -1 with a stored
// message. The setter first calls begin_on_session, then checks its value if it has limits, and
// only then hands a lambda to change_session, so a refused value leaves the session's settings as
// they were. Login settings go through change_login, which adds a rule about credentials.
constexpr std::size_t kMaxDeviceName = 63;

// Publishes a change of the calling thread's session: 0, or -1 when memory
// runs out or the session was freed meanwhile.
template <class F>
int change_session(F&& change) {
    return guarded(-1, [&] {
        if (update_session(change)) return 0;
        set_freed_error(current_slot().id);
        return -1;
    });
}

// Publishes a change of how the library logs in; turning relogin off drops
// the kept account.
template <class F>
int change_login(F&& change) {
    return change_session([&](SessionValue& s) {
        change(s.login);
        // Tested after each login change, not just the relogin one, so credentials never stay
        // behind while relogin is off: setting a device name drops them too in that case.
        if (!s.login.auto_relogin) s.credentials.reset();
    });
}

bool is_device_name(const char* name) {
    if (!name) return false;
    const std::size_t len = std::strlen(name);
    if (len < 1 || len > kMaxDeviceName) return false;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Printable ASCII passes, spaces included. A UTF-8 "é" starts with byte 0xC3, above 0x7e,
        // so the name is refused.
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

int set_timeout(int seconds) {
    if (!begin_on_session()) return -1;
    if (seconds < 1 || seconds > 300) {
        set_error(Kind::Argument, "Invalid timeout: %d (must be between 1 and 300 seconds)",
                  seconds);
        return -1;
    }
    // A floor for calls that don't fix their own timeout: transport_request takes the larger of
    // the two, so with 10 stored here a call asking for 60 still gets 60 seconds.
    return change_session([&](SessionValue& s) { s.settings.timeout_sec = seconds; });
}

int set_deadline(int seconds) {
    if (!begin_on_session()) return -1;
    if (seconds < 1 || seconds > 3600) {
        set_error(Kind::Argument, "Invalid deadline: %d (must be between 1 and 3600 seconds)",
                  seconds);
        return -1;
    }
    return change_session([&](SessionValue& s) { s.settings.deadline_sec = seconds; });
}

int set_reply_limit(long long bytes) {
    if (!begin_on_session()) return -1;
    constexpr long long kMin = 1024LL * 1024;
    // The LL on the first factor makes the whole product long long; 4294967296 does not fit a
    // 32-bit int.
    constexpr long long kMax = 4LL * 1024 * 1024 * 1024;
    if (bytes < kMin || bytes > kMax) {
        set_error(Kind::Argument, "Invalid reply limit: %lld", bytes);
        return -1;
    }
    return change_session(
        [&](SessionValue& s) { s.settings.reply_limit = static_cast<std::uint64_t>(bytes); });
}

int set_keepalive(int on) {
    if (!begin_on_session()) return -1;
    const int rc = change_session([&](SessionValue& s) {
        s.settings.keep_alive = on != 0;
        begin_new_epoch(s);
    });
    // This thread's kept connection closes now, not on its next call.
    if (rc == 0 && !on) http::close_kept(static_cast<std::uint64_t>(current_slot().id));
    return rc;
}

int set_device_id(const char* device_id) {
    if (!begin_on_session()) return -1;
    // NULL counts as length 0, so both NULL and "" clear the stored id.
    const std::size_t len = device_id ? std::strlen(device_id) : 0;
    if (len > kMaxSessionId) {
        set_error(Kind::Argument, "Device id too long (%zu bytes, limit %zu)", len, kMaxSessionId);
        return -1;
    }
    return change_login([&](LoginSettings& login) {
        login.device_id.assign(device_id ? device_id : "");
        // A new id belongs to the next ds_connect's NAS and account.
        login.device_bound = false;
    });
}

int set_device_name(const char* name) {
    if (!begin_on_session()) return -1;
    if (!is_device_name(name)) {
        set_error(Kind::Argument, "Invalid device name");
        return -1;
    }
    return change_login([&](LoginSettings& login) { login.device_name.assign(name); });
}

int set_auto_relogin(int on) {
    if (!begin_on_session()) return -1;
    // Switching off drops the kept account within the same change, in change_login; switching on
    // again does not bring it back.
    return change_login([&](LoginSettings& login) { login.auto_relogin = on != 0; });
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_set_timeout(int seconds) {
    return guarded(-1, [&] { return set_timeout(seconds); });
}

SYNODS_API int ds_set_deadline(int seconds) {
    return guarded(-1, [&] { return set_deadline(seconds); });
}

SYNODS_API int ds_set_reply_limit(long long bytes) {
    return guarded(-1, [&] { return set_reply_limit(bytes); });
}

SYNODS_API int ds_set_keepalive(int on) {
    return guarded(-1, [&] { return set_keepalive(on); });
}

SYNODS_API int ds_set_device_id(const char* device_id) {
    return guarded(-1, [&] { return set_device_id(device_id); });
}

SYNODS_API int ds_set_device_name(const char* name) {
    return guarded(-1, [&] { return set_device_name(name); });
}

SYNODS_API int ds_set_auto_relogin(int on) {
    return guarded(-1, [&] { return set_auto_relogin(on); });
}
