// Logging in again when the NAS ended a session, with the account kept for
// it (auto relogin).
#include <atomic>
#include <mutex>
#include <string>

#include "synology/core.h"
#include "synology/login.h"

namespace synods {

namespace {

// Guards the renewal; of the threads that find a session ended, the first
// logs in and the others wait here for its outcome.
std::mutex g_renewing;
// Failed renewals so far, and the last one's words (under g_renewing).
std::atomic<std::uint64_t> g_failed_renewals{0};
std::string g_renewal_failure;

Renewal log_in_again(const SessionPtr& now) {
    Session next = *now;
    const Credentials& account = *now->credentials;
    Proof proof;
    proof.device_id = !now->login.device_id.empty() ? now->login.device_id : account.device_id;
    const int rc = login(next, account.username.c_str(), account.password.c_str(), proof);
    if (rc != 0) {
        g_renewal_failure =
            rc > 0 ? strformat("login again failed (code %d: %s)", rc, login_error_str(rc))
                   : strformat("login again failed: %s", last_error());
        ++g_failed_renewals;
        return Renewal{nullptr, g_renewal_failure};
    }
    next.generation = next_login_number();
    update_session([&](Session& s) {
        // A session replaced meanwhile is not ours to renew.
        if (s.origin != now->origin || s.generation != now->generation) return;
        s.sid = next.sid;
        s.did = next.did;
        s.cookie = next.cookie;
        s.generation = next.generation;
    });
    SessionPtr renewed = current_session();
    if (renewed->generation != next.generation) return Renewal{};
    return Renewal{renewed, ""};
}

}  // namespace

Renewal renew_session(const Session& ended) {
    const std::uint64_t failed_before = g_failed_renewals.load();
    std::lock_guard<std::mutex> lock(g_renewing);
    SessionPtr now = current_session();
    // Connected elsewhere or disconnected meanwhile: nothing to renew.
    if (now->origin != ended.origin || !now->connected()) return Renewal{};
    if (now->generation != ended.generation) return Renewal{now, ""};
    if (g_failed_renewals.load() != failed_before) return Renewal{nullptr, g_renewal_failure};
    if (!now->credentials) return Renewal{};
    return log_in_again(now);
}

}  // namespace synods
