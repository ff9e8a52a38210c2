// The session store: the session value and how it is read and replaced.
//
// The session is one immutable value, replaced whole. An operation takes a
// snapshot when it starts and uses it to the end, so a call that is running
// finishes on the session it started with and never sees half of a new one.
#pragma once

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
    bool keep_alive = false;  // each thread keeps its connection to the NAS
};

// How the library logs in: kept from one login to the next.
struct LoginSettings {
    std::string device_id;  // a trusted device's id, sent so the NAS asks for no code
    std::string device_name = "synods";
    bool auto_relogin = false;
};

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

struct Session {
    std::string host;
    int port = 5000;
    Settings settings;
    LoginSettings login;
    std::string sid;  // empty: no session
    std::string did;
    std::string cookie;  // "id=<sid>" or "id=<sid>; did=<did>", built once
    // Each login numbers its session; logging in again keeps the origin, the
    // number of the ds_connect the session descends from.
    std::uint64_t generation = 0;
    std::uint64_t origin = 0;
    std::shared_ptr<const Credentials> credentials;  // only with auto relogin on
    bool upload_v2 = false;  // the NAS takes torrents only through its version 2 API
    // Connections kept by threads serve only the epoch they were opened in.
    std::uint64_t epoch = 0;

    bool connected() const { return !sid.empty(); }
};
using SessionPtr = std::shared_ptr<const Session>;

// The current value; never null.
SessionPtr current_session();
// Replaces the value by what `change` makes of a copy of it. Writers are
// serialised, so two setters never lose each other's change.
template <class F>
void update_session(F&& change);
// Moves the session to a new epoch, so that every connection a thread kept
// is closed instead of reused (a new login, a logout, another transport).
void begin_new_epoch(Session& session);
// The cookie text of a session id and device id.
std::string get_cookie_header(const std::string& sid, const std::string& did);

// The first steps of every operation on the session: a fresh error text, then
// the session snapshot, or null with "Not connected to NAS".
SessionPtr begin_session_call();

// Limits of what the NAS can hold.
constexpr std::size_t kMaxHost = 255;
constexpr std::size_t kMaxSessionId = 511;

void publish_session(SessionPtr next);
std::unique_lock<std::mutex> lock_session_writers();

template <class F>
void update_session(F&& change) {
    std::unique_lock<std::mutex> lock = lock_session_writers();
    auto next = std::make_shared<Session>(*current_session());
    change(*next);
    publish_session(std::move(next));
}

}  // namespace synods
