// Logging in again when the NAS ended a session, with the account kept for
// it (auto relogin). Each session renews on its own: two sessions renewing
// at once do not wait for each other.
#include "synology/account/relogin.h"

#include <mutex>
#include <new>
#include <string>

#include "synology/account/login.h"
#include "synology/core/core.h"
#include "synology/core/test_hooks.h"

namespace synods {

#ifdef SYNODS_TEST_HOOKS
std::atomic<test_hooks::Hook> test_hooks::after_relogin_published{nullptr};
#endif

namespace {

// The account refused the login (a bad password, a disabled account, a
// blocked address, ...): trying again on every call would only add to the
// failed logins a NAS counts against the host's address.
bool refuses_account(int code) {
    return code >= 400 && code <= 410;
}

// What a relogin that did not happen or did not count gives its caller: the
// failure it had, or "Not connected to NAS" when the session was ended
// meanwhile.
Renewal nothing_renewed(const Slot& slot) {
    Renewal none;
    none.ended = slot.freed.load() || !load_session(slot)->connected();
    return none;
}

Renewal log_in_again(Slot& slot, const SessionPtr& now) {
    SessionValue next = *now;
    const Credentials& account = *now->credentials;
    Proof proof;
    const std::string& trusted = device_id_for(now->login, now->host, now->port, account.username);
    proof.device_id = !trusted.empty() ? trusted : account.device_id;
    const int rc = login(next, account.username.c_str(), account.password.c_str(), proof);
    // Memory running out says nothing of the account or the NAS: the call
    // fails as out of memory, and the next one may try again.
    if (rc != 0 && last_error_kind() == Kind::Memory) throw std::bad_alloc();
    if (rc != 0) {
        slot.renewal_failure =
            rc > 0 ? strformat("login again failed (code %d: %s)", rc, login_error_str(rc))
                   : strformat("login again failed: %s", last_error());
        ++slot.failed_renewals;
        if (refuses_account(rc)) {
            update_slot(slot, [&](SessionValue& s) {
                if (s.origin == now->origin) s.credentials.reset();
            });
        }
        return Renewal{nullptr, slot.renewal_failure};
    }
    next.generation = next_generation();
    bool renewed = false;
    const SessionPtr published = publish_change(slot, [&](SessionValue& s) {
        // Only onto the very value that was renewed: a connect, disconnect
        // or login meanwhile moved the generation, and the new session id
        // must not go to whatever is in force now.
        if (s.generation != now->generation) return;
        s.sid = next.sid;
        s.did = next.did;
        s.cookie = next.cookie;
        s.generation = next.generation;
        renewed = true;
    });
    if (!renewed) {
        // Lost: the session it opened is of no use to anyone.
        logout(next);
        return nothing_renewed(slot);
    }
    SYNODS_TEST_POINT(after_relogin_published);
    // The call goes on with the value published here, never a later read of
    // the session: a ds_connect meanwhile may have moved it to another NAS,
    // where the request would act on whatever bears the same ids. A value
    // that is no longer the session's ends the call as a lost renewal does.
    const SessionPtr in_force = load_session(slot);
    if (slot.freed.load() || !in_force->connected() || in_force->origin != published->origin)
        return nothing_renewed(slot);
    return Renewal{published, ""};
}

}  // namespace

Renewal renew_session(const SessionValue& ended) {
    const std::shared_ptr<Slot> slot = find_slot(ended.owner);
    if (!slot) {
        Renewal gone;
        gone.ended = ended.credentials != nullptr;
        return gone;
    }
    const std::uint64_t failed_before = slot->failed_renewals.load();
    std::lock_guard<std::mutex> lock(slot->renewing);
    const SessionPtr now = load_session(*slot);
    // Disconnected meanwhile (or freed): nothing to renew.
    if (slot->freed.load() || !now->connected()) {
        Renewal none;
        none.ended = ended.credentials != nullptr;
        return none;
    }
    // Connected elsewhere: not ours to renew.
    if (now->origin != ended.origin) return Renewal{};
    if (now->generation != ended.generation) return Renewal{now, ""};
    if (slot->failed_renewals.load() != failed_before) {
        return Renewal{nullptr, slot->renewal_failure};
    }
    if (!now->credentials) return Renewal{};
    return log_in_again(*slot, now);
}

}  // namespace synods
