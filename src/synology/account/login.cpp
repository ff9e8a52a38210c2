// Logging in and out: the login's form with its secrets wiped, the ids the
// NAS hands out checked, and the logout whose outcome does not matter.
#include "synology/account/login.h"

#include <cstring>
#include <new>
#include <string>

#include "http_client/wiped.h"
#include "synology/core/operation.h"

namespace synods {

// The check and the logout word their failures themselves, or not at all.
const Texts kSessionCheckTexts{
    "ping", "Ping request failed", "Failed to parse ping response", syno_error_str, nullptr, false};

namespace {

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
const Operation kLogout{&dsm::kAuth, "logout", kSessionCheckTexts, {nullptr}};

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
std::string proof_fields(const SessionValue& s, const Proof& proof) {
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

}  // namespace

int login(SessionValue& s, const char* username, const char* password, const Proof& proof) {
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
    s.cookie = session_cookie(s.sid, s.did);
    return 0;
}

void logout(const SessionValue& s) {
    Call call;
    call.path = with_sid(operation_path(kLogout, "&session=DownloadStation"), s);
    call.fixed_timeout = kShortTimeout;
    // A server that drips its answer does not hold the host up any longer.
    call.fixed_whole = true;
    DocPtr doc;
    // The outcome does not matter: the session ends locally either way.
    request_on_session(s, call, kLogout.texts, nullptr, doc);
}

}  // namespace synods
