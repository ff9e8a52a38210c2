// The session store: the one session value, read without a lock and replaced
// whole under the writers' lock.
#include "synology/session_store.h"

#include <atomic>
#include <cstring>

#include "synology/api.h"
#include "synology/errors.h"

namespace synods {

namespace {

// Read with atomic_load and replaced with atomic_store, so readers never take
// a lock of their own and never see a value being built.
SessionPtr g_session = std::make_shared<const Session>();
std::mutex g_writers;

}  // namespace

Credentials::~Credentials() {
    explicit_bzero(&username[0], username.size());
    explicit_bzero(&password[0], password.size());
}

SessionPtr current_session() {
    return std::atomic_load(&g_session);
}

void publish_session(SessionPtr next) {
    std::atomic_store(&g_session, std::move(next));
}

std::unique_lock<std::mutex> lock_session_writers() {
    return std::unique_lock<std::mutex>(g_writers);
}

void begin_new_epoch(Session& session) {
    static std::atomic<std::uint64_t> epochs{0};
    session.epoch = ++epochs;
}

std::string get_cookie_header(const std::string& sid, const std::string& did) {
    if (sid.empty()) return std::string();
    return did.empty() ? "id=" + sid : "id=" + sid + "; did=" + did;
}

SessionPtr begin_session_call() {
    clear_error();
    SessionPtr s = current_session();
    if (s->connected()) return s;
    set_error(Kind::NotConnected, "Not connected to NAS");
    return nullptr;
}

}  // namespace synods

using namespace synods;

SYNODS_API int ds_is_connected(void) {
    return current_session()->connected() ? 1 : 0;
}
