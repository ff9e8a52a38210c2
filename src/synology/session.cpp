// Login, logout and the session check.
#include <cstdio>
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

void copy_id(char* dst, std::size_t size, const char* id) {
    if (id) std::snprintf(dst, size, "%s", id);
}

void forget_session() {
    g_sid[0] = '\0';
    g_did[0] = '\0';
    g_connected = 0;
}

int login(const char* username, const char* password) {
    // The password travels in the body, never in a URL that servers log.
    Wiped body;
    {
        Wiped pass{url_encode(password)};
        body.text = strformat(
            "api=SYNO.API.Auth&version=3&method=login&account=%s&passwd=%s"
            "&session=DownloadStation&format=sid",
            url_encode(username).c_str(), pass.text.c_str());
    }
    Response resp;
    char err[256];
    if (http_request("POST", g_host, g_port, "/webapi/entry.cgi", nullptr,
                     "application/x-www-form-urlencoded", body.text.data(), body.text.size(),
                     g_timeout_sec, &resp.r, err, sizeof err) != 0) {
        set_error("HTTP connect failed: %s", err[0] ? err : "network error");
        return -1;
    }
    if (!resp.r.body || resp.r.body_len == 0) {
        set_error("Empty login response from NAS");
        return -1;
    }
    DocPtr doc(yyjson_read_opts(resp.r.body, resp.r.body_len, 0, nullptr, nullptr));
    if (!doc) {
        set_error("Failed to parse JSON login response: %s", resp.r.body);
        return -1;
    }
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    int code = 0;
    if (!envelope_ok(root, &code)) {
        set_error("Login failed (code %d: %s)", code, login_error_str(code));
        return code != 0 ? code : -1;
    }
    yyjson_val* data = yyjson_obj_get(root, "data");
    copy_id(g_sid, sizeof g_sid, string_member(data, "sid"));
    copy_id(g_did, sizeof g_did, string_member(data, "did"));
    g_connected = 1;
    return 0;
}

void logout() {
    std::string path = strformat(
        "/webapi/entry.cgi?api=SYNO.API.Auth&version=1&method=logout&session=DownloadStation"
        "&_sid=%s",
        g_sid);
    Response resp;
    // The outcome does not matter: the session ends locally either way.
    http_request("GET", g_host, g_port, path.c_str(), get_cookie_header(), nullptr, nullptr, 0,
                 kShortTimeout, &resp.r, nullptr, 0);
}

int ping() {
    if (!begin_session_call()) return 0;
    Exchange ex;
    ex.path = strformat(
        "/webapi/DownloadStation/info.cgi?api=SYNO.DownloadStation.Info&version=1"
        "&method=getinfo&_sid=%s",
        g_sid);
    ex.timeout_sec = kShortTimeout;
    Response resp;
    DocPtr doc;
    if (!exchange(ex, {"Ping request failed: %s", "Failed to parse ping response"}, "ping", resp,
                  doc)) {
        return 0;
    }
    int code = 0;
    if (!envelope_ok(yyjson_doc_get_root(doc.get()), &code)) {
        set_error("Session expired or invalid");
        return 0;
    }
    return 1;
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_connect(const char* host, int port, const char* username, const char* password) {
    clear_error();
    if (!host || !*host) {
        set_error("Host cannot be empty");
        return -1;
    }
    if (!username || !*username) {
        set_error("Username cannot be empty");
        return -1;
    }
    std::snprintf(g_host, sizeof g_host, "%s", host);
    g_port = port < 1 ? 5000 : port;
    forget_session();
    return guarded(-1, [&] { return login(username, password ? password : ""); });
}

SYNODS_API int ds_disconnect(void) {
    clear_error();
    if (ds_is_connected()) {
        try {
            logout();
        } catch (...) {
            // Out of memory for the logout path: the session still ends here.
        }
    }
    forget_session();
    return 0;
}

SYNODS_API int ds_ping(void) {
    return guarded(0, ping);
}
