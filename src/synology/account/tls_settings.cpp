// HTTPS: the TLS mode and pin of the session, and the fingerprint a host
// shows its user before pinning it.
#include <cstring>
#include <string>

#include "http_client/text_escape.h"
#include "synology/core/core.h"

namespace synods {

namespace {

constexpr int kHttpsPort = 5001;

// 64 hex digits; colons and spaces between them, and letter case, ignored.
bool parse_pin(const char* text, http::Fingerprint& out) {
    if (!text) return false;
    std::size_t digits = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == ':' || *p == ' ') continue;
        const int value = http::hex_value(*p);
        if (value < 0 || digits == 2 * out.size()) return false;
        std::uint8_t& byte = out[digits / 2];
        byte = static_cast<std::uint8_t>(digits % 2 == 0 ? value << 4 : byte | value);
        ++digits;
    }
    return digits == 2 * out.size();
}

int set_tls(int mode, const char* pin) {
    if (!begin_on_session()) return -1;
    if (mode < 0 || mode > 2) {
        set_error(Kind::Argument, "Invalid TLS mode: %d (must be 0, 1 or 2)", mode);
        return -1;
    }
    const auto tls = static_cast<http::TlsMode>(mode);
    http::Fingerprint parsed{};
    if (tls == http::TlsMode::Pinned && !parse_pin(pin, parsed)) {
        set_error(Kind::Argument, "Invalid certificate fingerprint (expected 64 hex digits)");
        return -1;
    }
    // Read now, outside the session's lock: the trust store in force at this
    // call is the one this session verifies against until its next call.
    std::shared_ptr<http::TrustStore> trust =
        tls == http::TlsMode::Verified ? http::load_trust_store() : nullptr;
    const bool changed = update_session([&](SessionValue& s) {
        s.settings.tls = tls;
        s.settings.pin = parsed;
        s.settings.trust = trust;
        begin_new_epoch(s);
    });
    if (!changed) {
        set_freed_error(current_slot().id);
        return -1;
    }
    // Sessions resumed under the old settings are not offered again.
    http::forget_tls_sessions(static_cast<std::uint64_t>(current_slot().id));
    return 0;
}

const char* server_fingerprint(const char* host, int port) {
    if (!begin_on_session()) return kEmptyText;
    if (!host || !*host) {
        set_error(Kind::Argument, "Host cannot be empty");
        return kEmptyText;
    }
    const std::size_t host_len = std::strlen(host);
    if (host_len > kMaxHost) {
        set_error(Kind::Argument, "Host name too long (%zu bytes, limit %zu)", host_len, kMaxHost);
        return kEmptyText;
    }
    const SessionPtr s = current_session();
    http::Request rq;
    rq.host = host;
    rq.port = port < 1 ? kHttpsPort : port;
    rq.timeout_sec = s->settings.timeout_sec;
    rq.deadline_sec = s->settings.deadline_sec;
    http::Fingerprint fingerprint{};
    http::Failure failure;
    if (!http::fetch_fingerprint(rq, fingerprint, failure)) {
        set_error(kind_of(failure.fault), "%s", failure.message.c_str());
        return kEmptyText;
    }
    const std::string text = http::fingerprint_text(fingerprint);
    return set_result(text.data(), text.size());
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_set_tls(int mode, const char* pin) {
    return guarded(-1, [&] { return set_tls(mode, pin); });
}

SYNODS_API const char* ds_server_fingerprint(const char* host, int port) {
    return guarded(kEmptyText, [&] { return server_fingerprint(host, port); });
}
