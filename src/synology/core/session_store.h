// The session store: the table of sessions, each one immutable value
// replaced whole, and the calling thread's choice among them.
//
// Session 0 exists from load and is every thread's session until the thread
// chooses another (ds_session_use); hosts make more with ds_session_new. An
// operation takes a snapshot of its thread's session when it starts and
// uses it to the end, so a call that is running finishes on the session it
// started with and never sees half of a new one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "http_client/transport.h"

namespace synods {

struct Settings {
    int timeout_sec = 10;
    int deadline_sec = http::kDefaultDeadline;
    std::uint64_t reply_limit = http::kDefaultReplyLimit;
    http::TlsMode tls = http::TlsMode::Plain;
    http::Fingerprint pin{};  // for TlsMode::Pinned
    // For TlsMode::Verified: read at the session's own ds_set_tls, so that
    // nothing another session does changes what this one trusts.
    std::shared_ptr<http::TrustStore> trust;
    bool keep_alive = false;  // each thread keeps its connection to the NAS
};

// How the library logs in: kept from one login to the next.
struct LoginSettings {
    std::string device_id;  // a trusted device's id, sent so the NAS asks for no code
    // The id belongs to the host, port and account of the first ds_connect
    // after ds_set_device_id, and goes to them only: another NAS or account
    // must not learn a token that logs in without the code.
    bool device_bound = false;
    std::string device_host;
    int device_port = 0;
    std::string device_account;
    std::string device_name = "synods";
    bool auto_relogin = false;
};

// The device id set by ds_set_device_id for a login to host:port as account:
// "" unless it was bound to exactly them.
const std::string& device_id_for(const LoginSettings& login, const std::string& host, int port,
                                 const std::string& account);
// Binds an unbound device id to the host, port and account of this connect.
void bind_device_id(LoginSettings& login, const std::string& host, int port,
                    const std::string& account);

// The account kept for logging in again; wiped when the last session holding
// it goes.
struct Credentials {
    std::string username;
    std::string password;
    std::string device_id;  // the id a login with a code handed out
    Credentials() = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials();
};

// A session as one value: whom it speaks to, its settings and its login. The
// setters, ds_connect and ds_disconnect replace it whole; a call takes the
// value in force when it starts and finishes on it.
struct SessionValue {
    int owner = 0;  // the id of the session in the table this value belongs to
    std::string host;
    int port = 5000;
    Settings settings;
    LoginSettings login;
    std::string sid;  // empty: no session
    std::string did;
    std::string cookie;  // "id=<sid>" or "id=<sid>; did=<did>", built once
    // Every connect, disconnect and login moves the generation to a number
    // of its own, so a relogin can tell whether the value it renewed is still
    // the one in force. The origin is the number of the ds_connect the
    // session descends from; logging in again keeps it.
    std::uint64_t generation = 0;
    std::uint64_t origin = 0;
    std::shared_ptr<const Credentials> credentials;  // only with auto relogin on
    bool upload_v2 = false;  // the NAS takes torrents only through its version 2 API
    bool create_v1 = false;  // the NAS has no version 2 create: URLs go through version 1
    // Connections kept by threads serve only the epoch they were opened in.
    // Epochs are unique in the process, so two sessions never share one.
    std::uint64_t epoch = 0;

    bool connected() const { return !sid.empty(); }
};
using SessionPtr = std::shared_ptr<const SessionValue>;

// One session of the table.
struct Slot {
    explicit Slot(int id);
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    const int id;
    // Read with atomic_load and replaced with atomic_store under `writers`,
    // so readers never take a lock of their own and never see a value being
    // built.
    SessionPtr value;
    std::mutex writers;
    // Set once by ds_session_free, under `writers`: nothing is published
    // onto a freed session again.
    std::atomic<bool> freed{false};
    // The epoch of `value`, for the check of kept connections.
    std::atomic<std::uint64_t> epoch{0};
    // Logging in again: one login at a time for this session; the failed
    // renewals so far, and the last one's words (under `renewing`).
    std::mutex renewing;
    std::atomic<std::uint64_t> failed_renewals{0};
    std::string renewal_failure;
};

// The calling thread's current session (possibly freed).
Slot& current_slot();
// The session with that id, while it is in the table: the calling thread's
// own without a lock, another by a look-up. Null when it was freed or never
// existed.
std::shared_ptr<Slot> find_slot(int id);

// The value of a session; never null.
SessionPtr load_session(const Slot& slot);
// The current value of the calling thread's current session; never null.
SessionPtr current_session();

// Replaces the slot's value by what `change` makes of a copy of it. Writers
// are serialised, so two setters never lose each other's change. False, and
// nothing changed, when the session was freed.
template <class F>
bool update_slot(Slot& slot, F&& change);
// The same, giving the value it published (null when the session was freed),
// for a caller that must go on with exactly that value.
template <class F>
SessionPtr publish_change(Slot& slot, F&& change);
// The same on the calling thread's current session.
template <class F>
bool update_session(F&& change) {
    return update_slot(current_slot(), std::forward<F>(change));
}

// Moves the session to a new epoch, so that every connection a thread kept
// is closed instead of reused (a new login, a logout, another transport).
void begin_new_epoch(SessionValue& session);
// A number no connect, disconnect or login had before (SessionValue::generation).
std::uint64_t next_generation();
// The Cookie value that carries a session id and device id ("" without a
// session): "id=<sid>", then "; did=<did>" when there is one.
std::string session_cookie(const std::string& sid, const std::string& did);

// True while session `owner` is in the table and `epoch` is its epoch: a
// connection kept for it may serve it again.
bool kept_connection_current(std::uint64_t owner, std::uint64_t epoch);

// Stores "Session %d was freed" (kind not connected).
void set_freed_error(int id);
// The first step of every call on the calling thread's session: a fresh
// error text, then false with "Session %d was freed" (kind not connected)
// when that session was freed.
bool begin_on_session();
// The first steps of every operation on the session: begin_on_session(),
// then the session snapshot, or null with "Not connected to NAS".
SessionPtr begin_session_call();

// Limits of what the NAS can hold.
constexpr std::size_t kMaxHost = 255;
constexpr std::size_t kMaxSessionId = 511;

// Stores a new value of the slot; its writers' lock is held.
void publish_locked(Slot& slot, SessionPtr next);

template <class F>
SessionPtr publish_change(Slot& slot, F&& change) {
    std::lock_guard<std::mutex> lock(slot.writers);
    if (slot.freed.load()) return nullptr;
    auto next = std::make_shared<SessionValue>(*load_session(slot));
    change(*next);
    SessionPtr published = next;
    publish_locked(slot, std::move(next));
    return published;
}

template <class F>
bool update_slot(Slot& slot, F&& change) {
    return publish_change(slot, std::forward<F>(change)) != nullptr;
}

}  // namespace synods
