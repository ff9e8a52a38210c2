/*
 * Prints one request and its outcome to standard error, with secret query values replaced first.
 * The trace call checks the environment, sends the path through the masking function, which tests
 * parameter names against a fixed list, and then writes the text. No state is kept between calls.
 */
#include "http_client/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace synods::http {
namespace {

// Parameters whose values are secrets: the session, the password, the trusted device, the code.
constexpr const char* kSecrets[] = {"_sid",      "sid", "passwd",  "password",
                                    "device_id", "did", "otp_code"};

bool is_secret(const std::string& name) {
    for (const char* secret : kSecrets) {
        if (name == secret) return true;
    }
    return false;
}

bool tracing() {
    const char* on = std::getenv("SYNODS_TRACE");
    return on != nullptr && std::strcmp(on, "1") == 0;
}

}  // namespace

std::string masked_path(const char* path) {
    const std::string text = path != nullptr ? path : "";
    const std::size_t query = text.find('?');
    if (query == std::string::npos) return text;
    std::string out = text.substr(0, query + 1);
    std::size_t at = query + 1;
    // For the last pair, end is text.size(), so at becomes one more than that and the loop stops
    // without adding an '&'. "/a?sid=5&x=1" comes out as "/a?sid=***&x=1".
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('&', at), text.size());
        const std::string pair = text.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        const std::string name = pair.substr(0, equals);
        out += equals != std::string::npos && is_secret(name) ? name + "=***" : pair;
        if (end < text.size()) out += '&';
        at = end + 1;
    }
    return out;
}

void trace_exchange(const char* method, const char* host, int port, const char* path, int status,
                    std::size_t reply_size, double ms) {
    if (!tracing()) return;
    // A bare IPv6 literal gets brackets so the port stays readable: "::1" with port 80 prints as
    // "[::1]:80".
    const bool ipv6 = host != nullptr && std::strchr(host, ':') != nullptr && host[0] != '[';
    const std::string shown = masked_path(path);
    std::fprintf(stderr, "> %s %s\n> Host: %s%s%s:%d\n", method != nullptr ? method : "?",
                 shown.c_str(), ipv6 ? "[" : "", host != nullptr ? host : "", ipv6 ? "]" : "",
                 port);
    if (status > 0) {
        std::fprintf(stderr, "< %d, %zu bytes, %.1f ms\n", status, reply_size, ms);
    } else {
        std::fprintf(stderr, "< no reply, %.1f ms\n", ms);
    }
}

}  // namespace synods::http
