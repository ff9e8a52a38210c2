// Login, logout and the session check.
#include <cstring>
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

// An id the NAS handed out, if it is one we can hold and send back whole.
bool usable_id(const char* id, bool required) {
    if (!id) return !required;
    const std::size_t len = std::strlen(id);
    return (len > 0 || !required) && len <= kMaxSessionId;
}

// Logs in on the session (host, port, settings) and returns the session with
// its ids, ready to publish.
int login(Session& s, const char* username, const char* password) {
    // The password travels in the body, never in a URL that servers log.
    Wiped body;
    {
        Wiped pass{url_encode(password)};
        body.text = strformat(
            "api=SYNO.API.Auth&version=3&method=login&account=%s&passwd=%s"
            "&session=DownloadStation&format=sid",
            url_encode(username).c_str(), pass.text.c_str());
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

void logout(const Session& s) {
    Call call;
    call.path = strformat(
        "/webapi/entry.cgi?api=SYNO.API.Auth&version=1&method=logout&session=DownloadStation"
        "&_sid=%s",
        s.sid.c_str());
    call.fixed_timeout = kShortTimeout;
    DocPtr doc;
    // The outcome does not matter: the session ends locally either way.
    request(s, call, kPingTexts, nullptr, doc);
}

int ping() {
    SessionPtr s = begin_session_call();
    if (!s) return 0;
    Call call;
    call.path = strformat(
        "/webapi/DownloadStation/info.cgi?api=SYNO.DownloadStation.Info&version=1"
        "&method=getinfo&_sid=%s",
        s->sid.c_str());
    call.fixed_timeout = kShortTimeout;
    DocPtr doc;
    const int rc = request(*s, call, kPingTexts, nullptr, doc);
    if (rc == 0) return 1;
    if (doc) set_nas_error(rc > 0 ? rc : 0, "Session expired or invalid");
    return 0;
}

int connect(const char* host, int port, const char* username, const char* password) {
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
    // The previous session is dropped first, without a logout.
    Session next;
    update_session([&](Session& s) {
        s.host = host;
        s.port = port >= 1 ? port : s.settings.tls == http::TlsMode::Plain ? 5000 : 5001;
        s.sid.clear();
        s.did.clear();
        s.cookie.clear();
        begin_new_epoch(s);
        next = s;
    });
    const int rc = login(next, username, password ? password : "");
    if (rc == 0) {
        update_session([&](Session& s) {
            // A setter that ran meanwhile keeps its change.
            next.settings = s.settings;
            s = next;
        });
    }
    return rc;
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_connect(const char* host, int port, const char* username, const char* password) {
    clear_error();
    return guarded(-1, [&] { return connect(host, port, username, password); });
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
