// Login, logout and the session check.
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "synology/core.h"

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

// The authentication service gives these codes its own meaning; the Download
// Station texts would misname them ("File upload failed" for a bad password).
const char* login_error_str(int code) {
    switch (code) {
        case 400: return "No such account or incorrect password";
        case 401: return "Account disabled";
        case 402: return "Permission denied";
        case 403: return "2-step verification code required";
        case 404: return "Failed to authenticate 2-step verification code";
        case 406: return "2-step verification must be set up for this account";
        case 407: return "Blocked IP source";
        case 408: return "Expired password cannot be changed";
        case 409: return "Password expired";
        case 410: return "Password must be changed";
        default: return syno_error_str(code);
    }
}

const Texts kLoginTexts{"login", "HTTP connect failed: %s",
                        "Failed to parse JSON login response: %s", login_error_str,
                        "Empty login response from NAS"};
const Texts kPingTexts{"ping", "Ping request failed: %s", "Failed to parse ping response"};

constexpr std::size_t kMaxDeviceName = 63;

// An id the NAS handed out, if it is one we can hold and send back whole.
bool usable_id(const char* id, bool required) {
    if (!id) return !required;
    const std::size_t len = std::strlen(id);
    return (len > 0 || !required) && len <= kMaxSessionId;
}

// What a login proves beyond the password: a one-time code (and then it asks
// for a device token), or a device the NAS already trusts.
struct Proof {
    const char* otp_code = nullptr;
    std::string device_id;
};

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

// Logs in on the session (host, port, settings) and fills in its ids, ready
// to publish.
int login(Session& s, const char* username, const char* password, const Proof& proof) {
    // The password travels in the body, never in a URL that servers log.
    // Every text that holds a secret is built whole in place and wiped.
    Wiped body;
    {
        Wiped pass;
        encode_secret(password, pass.text);
        Wiped tail{proof_fields(s, proof)};
        body.text = strformat(
            "api=SYNO.API.Auth&version=%d&method=login&account=%s&passwd=%s"
            "&session=DownloadStation&format=sid%s",
            tail.text.empty() ? 3 : 6, url_encode(username).c_str(), pass.text.c_str(),
            tail.text.c_str());
    }
    Call call;
    call.method = "POST";
    call.path = "/webapi/entry.cgi";
    call.content_type = "application/x-www-form-urlencoded";
    call.body = &body.text;
    call.with_cookie = false;
    DocPtr doc;
    const int rc = request(s, call, kLoginTexts, "Login failed", doc);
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

// Numbers the sessions that logins open.
std::atomic<std::uint64_t> g_logins{0};

void logout(const Session& s) {
    Call call;
    call.path = with_sid(
        "/webapi/entry.cgi?api=SYNO.API.Auth&version=1&method=logout&session=DownloadStation", s);
    call.fixed_timeout = kShortTimeout;
    DocPtr doc;
    // The outcome does not matter: the session ends locally either way.
    request(s, call, kPingTexts, nullptr, doc);
}

int ping() {
    SessionPtr s = begin_session_call();
    if (!s) return 0;
    Call call;
    call.path = with_sid(
        "/webapi/DownloadStation/info.cgi?api=SYNO.DownloadStation.Info&version=1&method=getinfo",
        *s);
    call.fixed_timeout = kShortTimeout;
    DocPtr doc;
    const int rc = request(*s, call, kPingTexts, nullptr, doc);
    if (rc == 0) return 1;
    if (doc) set_nas_error(rc > 0 ? rc : 0, "Session expired or invalid");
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
    if (!password) password = "";
    // The previous session is dropped first, without a logout.
    Session next;
    update_session([&](Session& s) {
        s.host = host;
        s.port = port >= 1 ? port : s.settings.tls == http::TlsMode::Plain ? 5000 : 5001;
        s.sid.clear();
        s.did.clear();
        s.cookie.clear();
        s.credentials.reset();
        s.upload_v2 = false;
        s.create_v1 = false;
        begin_new_epoch(s);
        next = s;
    });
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
    next.generation = next.origin = ++g_logins;
    update_session([&](Session& s) {
        // A setter that ran meanwhile keeps its change.
        next.settings = s.settings;
        next.login = s.login;
        if (next.login.auto_relogin) next.credentials = std::move(kept);
        s = next;
    });
    return rc;
}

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
    next.generation = ++g_logins;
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

Credentials::~Credentials() {
    explicit_bzero(&username[0], username.size());
    explicit_bzero(&password[0], password.size());
}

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

namespace {

void set_login(const std::function<void(LoginSettings&)>& change) {
    update_session([&](Session& s) {
        change(s.login);
        if (!s.login.auto_relogin) s.credentials.reset();
    });
}

bool is_device_name(const char* name) {
    if (!name) return false;
    const std::size_t len = std::strlen(name);
    if (len < 1 || len > kMaxDeviceName) return false;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_connect(const char* host, int port, const char* username, const char* password) {
    clear_error();
    return guarded(-1, [&] { return connect(host, port, username, password, nullptr); });
}

SYNODS_API int ds_connect_otp(const char* host, int port, const char* username,
                              const char* password, const char* otp_code) {
    clear_error();
    return guarded(-1, [&] { return connect(host, port, username, password, otp_code); });
}

SYNODS_API int ds_disconnect(void) {
    clear_error();
    SessionPtr s = current_session();
    try {
        if (s->connected()) logout(*s);
        update_session([](Session& next) {
            next.sid.clear();
            next.did.clear();
            next.cookie.clear();
            next.credentials.reset();
            begin_new_epoch(next);
        });
    } catch (...) {
        // Out of memory on the way out: the session still ends here.
        try {
            publish_session(std::make_shared<const Session>());
        } catch (...) {
        }
    }
    clear_error();
    return 0;
}

SYNODS_API int ds_ping(void) {
    return guarded(0, ping);
}

SYNODS_API const char* ds_device_id(void) {
    clear_error();
    return guarded(kEmptyText, [] {
        SessionPtr s = current_session();
        return set_result(s->did.data(), s->did.size());
    });
}

SYNODS_API int ds_set_device_id(const char* device_id) {
    clear_error();
    const std::size_t len = device_id ? std::strlen(device_id) : 0;
    if (len > kMaxSessionId) {
        set_error(Kind::Argument, "Device id too long (%zu bytes, limit %zu)", len, kMaxSessionId);
        return -1;
    }
    return guarded(-1, [&] {
        set_login(
            [&](LoginSettings& login) { login.device_id.assign(device_id ? device_id : ""); });
        return 0;
    });
}

SYNODS_API int ds_set_device_name(const char* name) {
    clear_error();
    if (!is_device_name(name)) {
        set_error(Kind::Argument, "Invalid device name");
        return -1;
    }
    return guarded(-1, [&] {
        set_login([&](LoginSettings& login) { login.device_name.assign(name); });
        return 0;
    });
}

SYNODS_API int ds_set_auto_relogin(int on) {
    clear_error();
    return guarded(-1, [&] {
        set_login([&](LoginSettings& login) { login.auto_relogin = on != 0; });
        return 0;
    });
}
