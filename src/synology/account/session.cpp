// Connecting, disconnecting and the session check.
#include <cstring>
#include <mutex>
#include <string>

#include "synology/account/login.h"
#include "synology/core/operation.h"

namespace synods {

namespace {

const Operation kPing{&dsm::kInfo, "getinfo", kSessionCheckTexts, {nullptr}};

int ping() {
    SessionPtr s = open_operation();
    if (!s) return 0;
    Call call;
    call.path = with_sid(operation_path(kPing), *s);
    call.fixed_timeout = kShortTimeout;
    DocPtr doc;
    const int rc = request_on_session(*s, call, kPing.texts, nullptr, doc);
    if (rc == 0) return 1;
    if (doc && is_envelope(yyjson_doc_get_root(doc.get()))) {
        set_nas_error(rc > 0 ? rc : 0, "Session expired or invalid");
    } else if (doc) {
        set_error(Kind::Protocol, "Session expired or invalid");
    }
    return 0;
}

// The account kept for logging in again, when auto relogin is on.
std::shared_ptr<Credentials> keep_account(const SessionValue& s, const char* username,
                                          const char* password) {
    if (!s.login.auto_relogin) return nullptr;
    auto kept = std::make_shared<Credentials>();
    kept->username.assign(username);
    kept->password.assign(password);
    return kept;
}

int connect(const char* host, int port, const char* username, const char* password,
            const char* otp_code) {
    if (!begin_on_session()) return -1;
    if (!host || !*host) {
        set_error(Kind::Argument, "Host cannot be empty");
        return -1;
    }
    if (!username || !*username) {
        set_error(Kind::Argument, "Username cannot be empty");
        return -1;
    }
    const std::size_t host_len = std::strlen(host);
    if (host_len > kMaxHost) {
        set_error(Kind::Argument, "Host name too long (%zu bytes, limit %zu)", host_len, kMaxHost);
        return -1;
    }
    if (port > http::kMaxPort) {
        set_error(Kind::Argument, "Invalid port %d (1 to 65535)", port);
        return -1;
    }
    if (!password) password = "";
    // The previous session is dropped first, without a logout.
    Slot& slot = current_slot();
    SessionValue next;
    const bool reset = update_slot(slot, [&](SessionValue& s) {
        s.host = host;
        s.port = port >= 1 ? port : s.settings.tls == http::TlsMode::Plain ? 5000 : 5001;
        s.sid.clear();
        s.did.clear();
        s.cookie.clear();
        s.credentials.reset();
        s.upload_v2 = false;
        s.create_v1 = false;
        s.generation = s.origin = next_generation();
        begin_new_epoch(s);
        bind_device_id(s.login, s.host, s.port, username);
        next = s;
    });
    // TLS sessions of the previous NAS are of no use to the next one.
    http::forget_tls_sessions(static_cast<std::uint64_t>(slot.id));
    if (!reset) {
        set_freed_error(slot.id);
        return -1;
    }
    Proof proof;
    if (otp_code && *otp_code) {
        proof.otp_code = otp_code;
    } else {
        proof.device_id = device_id_for(next.login, next.host, next.port, username);
    }
    std::shared_ptr<Credentials> kept = keep_account(next, username, password);
    const int rc = login(next, username, password, proof);
    if (rc != 0) return rc;
    // A code works once; the device token it earned logs in again.
    if (kept && proof.otp_code) kept->device_id = next.did;
    next.generation = next_generation();
    const bool published = update_slot(slot, [&](SessionValue& s) {
        // A setter that ran meanwhile keeps its change.
        next.settings = s.settings;
        next.login = s.login;
        if (next.login.auto_relogin) next.credentials = std::move(kept);
        s = next;
    });
    if (!published) {
        // Freed while logging in: the session just opened is nobody's.
        logout(next);
        set_freed_error(slot.id);
        return -1;
    }
    return rc;
}

// Out of memory on the way out: the session still ends, with the settings
// of a new one.
void end_bare(Slot& slot) noexcept {
    try {
        auto bare = std::make_shared<SessionValue>();
        bare->owner = slot.id;
        bare->generation = next_generation();
        begin_new_epoch(*bare);
        std::lock_guard<std::mutex> lock(slot.writers);
        if (!slot.freed.load()) publish_locked(slot, std::move(bare));
    } catch (...) {
    }
}

}  // namespace

namespace {

// The session ends locally whatever the logout's outcome; a failure to
// publish the ended session leaves a bare one.
int disconnect() {
    if (!begin_on_session()) return -1;
    Slot& slot = current_slot();
    const SessionPtr s = load_session(slot);
    try {
        if (s->connected()) logout(*s);
        update_slot(slot, [](SessionValue& next) {
            next.sid.clear();
            next.did.clear();
            next.cookie.clear();
            next.credentials.reset();
            next.generation = next_generation();
            begin_new_epoch(next);
        });
    } catch (...) {
        end_bare(slot);
    }
    // The connection that carried the logout closes now, not on a later call.
    http::close_kept(static_cast<std::uint64_t>(slot.id));
    clear_error();
    return 0;
}

const char* device_id() {
    if (!begin_on_session()) return kEmptyText;
    SessionPtr s = current_session();
    return set_result(s->did.data(), s->did.size());
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_connect(const char* host, int port, const char* username, const char* password) {
    return guarded(-1, [&] { return connect(host, port, username, password, nullptr); });
}

SYNODS_API int ds_connect_otp(const char* host, int port, const char* username,
                              const char* password, const char* otp_code) {
    return guarded(-1, [&] { return connect(host, port, username, password, otp_code); });
}

SYNODS_API int ds_disconnect(void) {
    return guarded(-1, disconnect);
}

SYNODS_API int ds_ping(void) {
    return guarded(0, ping);
}

SYNODS_API const char* ds_device_id(void) {
    return guarded(kEmptyText, device_id);
}
