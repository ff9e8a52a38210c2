// Login, logout and the session check.
#include <cstring>
#include <mutex>
#include <string>

#include "synology/login.h"
#include "synology/operation.h"

namespace synods {

namespace {

constexpr int kShortTimeout = 5;

// Zeroes a text that held a secret once it is no longer needed, on every path.
struct Wiped {
    std::string text;
    ~Wiped() { explicit_bzero(&text[0], text.size()); }
};

// Percent-encodes a secret straight into the text that will be wiped; the
// encoder's own copy is wiped before it is freed.
void encode_secret(const char* secret, std::string& out) {
    CharPtr encoded(http_url_encode(secret));
    if (!encoded) throw std::bad_alloc();
    const std::size_t len = std::strlen(encoded.get());
    out.assign(encoded.get(), len);
    explicit_bzero(encoded.get(), len);
}

const Operation kLogin{&dsm::kAuth,
                       "login",
                       {"login", "HTTP connect failed", "Failed to parse JSON login response",
                        login_error_str, "Empty login response from NAS"},
                       {"Login failed"}};
// The check and the logout word their failures themselves, or not at all.
const Texts kPingTexts{
    "ping", "Ping request failed", "Failed to parse ping response", syno_error_str, nullptr, false};
const Operation kPing{&dsm::kInfo, "getinfo", kPingTexts, {nullptr}};
const Operation kLogout{&dsm::kAuth, "logout", kPingTexts, {nullptr}};

// A byte an id may hold: it goes into request lines, form bodies and the
// cookie as it came, so nothing that would end or split a value there.
bool is_id_byte(unsigned char c) {
    return c >= 0x21 && c <= 0x7E && std::strchr("\"%&#;,\\", c) == nullptr;
}

// An id the NAS handed out, if it is one we can hold and send back whole.
bool usable_id(const char* id, bool required) {
    if (!id) return !required;
    const std::size_t len = std::strlen(id);
    if ((len == 0 && required) || len > kMaxSessionId) return false;
    for (const char* p = id; *p; ++p) {
        if (!is_id_byte(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

// The fields after format=sid, which make the login one of version 6. Its
// result holds the code: the caller wipes it.
std::string proof_fields(const Session& s, const Proof& proof) {
    const std::string name = url_encode(s.login.device_name.c_str());
    if (proof.otp_code) {
        Wiped code;
        encode_secret(proof.otp_code, code.text);
        return strformat("&otp_code=%s&enable_device_token=yes&device_name=%s", code.text.c_str(),
                         name.c_str());
    }
    if (proof.device_id.empty()) return std::string();
    return strformat("&device_name=%s&device_id=%s", name.c_str(),
                     url_encode(proof.device_id.c_str()).c_str());
}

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
std::shared_ptr<Credentials> keep_account(const Session& s, const char* username,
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
    Session next;
    const bool reset = update_slot(slot, [&](Session& s) {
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
        proof.device_id = next.login.device_id;
    }
    std::shared_ptr<Credentials> kept = keep_account(next, username, password);
    const int rc = login(next, username, password, proof);
    if (rc != 0) return rc;
    // A code works once; the device token it earned logs in again.
    if (kept && proof.otp_code) kept->device_id = next.did;
    next.generation = next_generation();
    const bool published = update_slot(slot, [&](Session& s) {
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
        auto bare = std::make_shared<Session>();
        bare->owner = slot.id;
        bare->generation = next_generation();
        begin_new_epoch(*bare);
        std::lock_guard<std::mutex> lock(slot.writers);
        if (!slot.freed.load()) publish_locked(slot, std::move(bare));
    } catch (...) {
    }
}

}  // namespace

int login(Session& s, const char* username, const char* password, const Proof& proof) {
    // The password travels in the body, never in a URL that servers log.
    // Every text that holds a secret is built whole in place and wiped.
    Wiped body;
    {
        Wiped pass;
        encode_secret(password, pass.text);
        Wiped tail{proof_fields(s, proof)};
        // The version says which fields the login holds, not the table's row.
        body.text = strformat(
            "api=%s&version=%d&method=%s&account=%s&passwd=%s&session=DownloadStation&format=sid%s",
            kLogin.api->name, tail.text.empty() ? 3 : 6, kLogin.method,
            url_encode(username).c_str(), pass.text.c_str(), tail.text.c_str());
    }
    Call call;
    call.method = "POST";
    call.path = cgi_path(*kLogin.api);
    call.content_type = "application/x-www-form-urlencoded";
    call.body = &body.text;
    call.with_cookie = false;
    DocPtr doc;
    const int rc = request_on_session(s, call, kLogin.texts, kLogin.refused.before, doc);
    if (rc != 0) return rc;
    yyjson_val* data = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "data");
    const char* sid = string_member(data, "sid");
    const char* did = string_member(data, "did");
    // An id cut to fit would be refused by the NAS on every later call.
    if (!usable_id(sid, true) || !usable_id(did, false)) {
        set_error(Kind::Protocol, "Login reply carried no usable session id");
        return -1;
    }
    s.sid = sid;
    s.did = did ? did : "";
    s.cookie = get_cookie_header(s.sid, s.did);
    return 0;
}

void logout(const Session& s) {
    Call call;
    call.path = with_sid(operation_path(kLogout, "&session=DownloadStation"), s);
    call.fixed_timeout = kShortTimeout;
    // A server that drips its answer does not hold the host up any longer.
    call.fixed_whole = true;
    DocPtr doc;
    // The outcome does not matter: the session ends locally either way.
    request_on_session(s, call, kLogout.texts, nullptr, doc);
}

namespace {

// The session ends locally whatever the logout's outcome; a failure to
// publish the ended session leaves a bare one.
int disconnect() {
    if (!begin_on_session()) return -1;
    Slot& slot = current_slot();
    const SessionPtr s = load_session(slot);
    try {
        if (s->connected()) logout(*s);
        update_slot(slot, [](Session& next) {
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
