// The session store: session 0, the sessions hosts make, and each thread's
// choice among them. Calls on a thread's own session take no lock beyond the
// value's atomic load; only making, choosing and freeing a session, and
// looking up another thread's, go through the table's lock.
#include "synology/core/session_store.h"

#include <climits>
#include <cstring>
#include <unordered_map>

#include "export_api.h"
#include "synology/account/login.h"
#include "synology/core/errors.h"
#include "synology/core/test_hooks.h"

namespace synods {

namespace {

// Hosts may hold this many sessions besides session 0.
constexpr std::size_t kMaxSessions = 65535;

std::atomic<std::uint64_t> g_epochs{0};
std::atomic<std::uint64_t> g_generations{0};

// The table and session 0 are never destroyed: their values hold TLS
// contexts (a session's trust store), and OpenSSL's own clean-up at exit may
// run before this file's static destructors would free them.
Slot& g_zero = *new Slot(0);

// The transport asks the store, before each exchange, whether the
// connections a thread kept may still serve.
[[maybe_unused]] const bool g_kept_check_set =
    (http::set_kept_check(&kept_connection_current), true);

// The sessions made by ds_session_new that are not freed, and the next id
// (ids are never handed out twice).
std::mutex g_table_lock;
std::unordered_map<int, std::shared_ptr<Slot>>& g_table =
    *new std::unordered_map<int, std::shared_ptr<Slot>>;
int g_next_id = 1;

// The thread's current session: null for session 0. The thread holds it, so
// a freed session stays readable (as freed) until the thread chooses another.
thread_local std::shared_ptr<Slot> tl_current;

std::shared_ptr<Slot> look_up(int id) {
    std::lock_guard<std::mutex> lock(g_table_lock);
    const auto found = g_table.find(id);
    return found == g_table.end() ? nullptr : found->second;
}

// A new session's value: every setting as at load, an epoch of its own.
SessionPtr fresh_session(int id) {
    auto value = std::make_shared<SessionValue>();
    value->owner = id;
    begin_new_epoch(*value);
    return value;
}

int session_new() {
    std::lock_guard<std::mutex> lock(g_table_lock);
    if (g_next_id == INT_MAX) {
        // Ids are never handed out twice, so none is left, however few
        // sessions live.
        set_error(Kind::Argument, "Session ids used up (%d made in this process)", INT_MAX - 1);
        return -1;
    }
    if (g_table.size() >= kMaxSessions) {
        set_error(Kind::Argument, "Too many sessions (limit %zu)", kMaxSessions);
        return -1;
    }
    const int id = g_next_id;
    g_table.emplace(id, std::make_shared<Slot>(id));
    ++g_next_id;
    return id;
}

int session_use(int id) {
    if (id == 0) {
        tl_current.reset();
        return 0;
    }
    std::shared_ptr<Slot> slot = look_up(id);
    if (!slot) {
        set_error(Kind::Argument, "No session %d", id);
        return -1;
    }
    tl_current = std::move(slot);
    return 0;
}

// Takes the session out of the table and marks it freed; its value, emptied
// in the slot, comes back for the logout. Null with the message when there
// is no such session.
SessionPtr take_out(int id) {
    if (id == 0) {
        set_error(Kind::Argument, "Session 0 cannot be freed");
        return nullptr;
    }
    // Made first: running out of memory leaves the session as it was.
    auto emptied = std::make_shared<SessionValue>();
    emptied->owner = id;
    begin_new_epoch(*emptied);
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lock(g_table_lock);
        const auto found = g_table.find(id);
        if (found != g_table.end()) {
            slot = std::move(found->second);
            g_table.erase(found);
        }
    }
    if (!slot) {
        set_error(Kind::Argument, "No session %d", id);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(slot->writers);
    SessionPtr last = load_session(*slot);
    // The kept account goes with the value; calls still running on the
    // session hold their snapshot until they end, and the account is wiped
    // when the last of them lets go.
    publish_locked(*slot, std::move(emptied));
    slot->freed.store(true);
    return last;
}

int session_free(int id) {
    const SessionPtr last = take_out(id);
    if (!last) return -1;
    // Logged out as ds_disconnect does; calls running on the session are not
    // waited for. The session is freed whatever the logout gives, memory
    // running out on the way included.
    try {
        if (last->connected()) logout(*last);
    } catch (const std::bad_alloc&) {
    }
    // The connection that carried the logout closes now; other threads'
    // close on their next call, when the check finds the session gone.
    http::close_kept(static_cast<std::uint64_t>(id));
    http::forget_tls_sessions(static_cast<std::uint64_t>(id));
    clear_error();
    return 0;
}

}  // namespace

#ifdef SYNODS_TEST_HOOKS
void test_hooks::set_next_session_id(int id) {
    std::lock_guard<std::mutex> lock(g_table_lock);
    g_next_id = id;
}
#endif

Credentials::~Credentials() {
    explicit_bzero(&username[0], username.size());
    explicit_bzero(&password[0], password.size());
    // A trusted device's id logs in without the code: as secret as the password.
    explicit_bzero(&device_id[0], device_id.size());
}

const std::string& device_id_for(const LoginSettings& login, const std::string& host, int port,
                                 const std::string& account) {
    static const std::string kNone;
    const bool theirs = login.device_bound && login.device_port == port &&
                        login.device_host == host && login.device_account == account;
    return theirs ? login.device_id : kNone;
}

void bind_device_id(LoginSettings& login, const std::string& host, int port,
                    const std::string& account) {
    if (login.device_id.empty() || login.device_bound) return;
    login.device_bound = true;
    login.device_host = host;
    login.device_port = port;
    login.device_account = account;
}

Slot::Slot(int slot_id) : id(slot_id) {
    value = id == 0 ? std::make_shared<const SessionValue>() : fresh_session(id);
    epoch.store(value->epoch);
}

Slot& current_slot() {
    Slot* slot = tl_current.get();
    return slot ? *slot : g_zero;
}

std::shared_ptr<Slot> find_slot(int id) {
    if (id == 0) return std::shared_ptr<Slot>(std::shared_ptr<Slot>(), &g_zero);
    if (tl_current && tl_current->id == id) {
        return tl_current->freed.load() ? nullptr : tl_current;
    }
    return look_up(id);
}

SessionPtr load_session(const Slot& slot) {
    return std::atomic_load(&slot.value);
}

SessionPtr current_session() {
    return load_session(current_slot());
}

void publish_locked(Slot& slot, SessionPtr next) {
    slot.epoch.store(next->epoch);
    std::atomic_store(&slot.value, std::move(next));
}

void begin_new_epoch(SessionValue& session) {
    session.epoch = ++g_epochs;
}

std::uint64_t next_generation() {
    return ++g_generations;
}

std::string session_cookie(const std::string& sid, const std::string& did) {
    if (sid.empty()) return std::string();
    return did.empty() ? "id=" + sid : "id=" + sid + "; did=" + did;
}

bool kept_connection_current(std::uint64_t owner, std::uint64_t epoch) {
    if (owner > static_cast<std::uint64_t>(INT_MAX)) return false;
    // Mostly the thread's own session: checked without a look-up or a copy.
    const Slot& mine = current_slot();
    if (static_cast<std::uint64_t>(mine.id) == owner) {
        return !mine.freed.load() && mine.epoch.load() == epoch;
    }
    const std::shared_ptr<Slot> slot = find_slot(static_cast<int>(owner));
    return slot && !slot->freed.load() && slot->epoch.load() == epoch;
}

void set_freed_error(int id) {
    set_error(Kind::NotConnected, "Session %d was freed", id);
}

bool begin_on_session() {
    clear_error();
    // Connections kept for a session that was freed, disconnected or moved
    // to other settings close on the thread's next call, also on one that
    // sends nothing (a call on a freed or disconnected session).
    http::close_stale_kept();
    const Slot& slot = current_slot();
    if (!slot.freed.load()) return true;
    set_freed_error(slot.id);
    return false;
}

SessionPtr begin_session_call() {
    if (!begin_on_session()) return nullptr;
    SessionPtr s = current_session();
    if (s->connected()) return s;
    set_error(Kind::NotConnected, "Not connected to NAS");
    return nullptr;
}

}  // namespace synods

using namespace synods;

SYNODS_API int ds_is_connected(void) {
    const Slot& slot = current_slot();
    return !slot.freed.load() && load_session(slot)->connected() ? 1 : 0;
}

SYNODS_API int ds_session_new(void) {
    clear_error();
    return guarded(-1, session_new);
}

SYNODS_API int ds_session_use(int id) {
    clear_error();
    return guarded(-1, [&] { return session_use(id); });
}

SYNODS_API int ds_session_current(void) {
    return current_slot().id;
}

SYNODS_API int ds_session_free(int id) {
    clear_error();
    return guarded(-1, [&] { return session_free(id); });
}
