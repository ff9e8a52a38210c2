// The request head: one writer gives both its bytes and its size.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "http_client/stream.h"
#include "http_client/transport.h"

namespace synods::http {

namespace {

// Turns a Request into the text of an HTTP/1.1 head; the writer copies fields unchecked, so
// head_text_is_safe is a separate call that belongs before building.
constexpr const char kUserAgent[] = "User-Agent: tidemoor-synology-downloadstation/1.0\r\n";
constexpr const char kConnectionClose[] = "Connection: close\r\n";
constexpr const char kConnectionKeepAlive[] = "Connection: keep-alive\r\n";

bool has_line_break(const char* text) {
    // Null has no line break, so an unset cookie or content type passes.
    return text && std::strpbrk(text, "\r\n");
}

}  // namespace

bool head_text_is_safe(const Request& rq) {
    return !has_line_break(rq.method) && !has_line_break(rq.host) && !has_line_break(rq.path) &&
           !has_line_break(rq.cookie) && !has_line_break(rq.content_type);
}

namespace {

// The one writer of a request head: `add` receives its pieces in order, so
// the head's size and its bytes cannot disagree.
template <class Add>
void write_head(const Request& rq, Add&& add) {
    // Reused for the port and the body length, so add must consume each piece before it returns.
    char number[48];
    add(rq.method);
    add(" ");
    add(rq.path);
    add(" HTTP/1.1\r\nHost: ");
    // Host ::1 with port 5000 gives "Host: [::1]:5000"; without brackets the port would blend into
    // the address.
    const bool bracketed = is_ipv6_literal(rq.host);
    if (bracketed) add("[");
    add(rq.host);
    if (bracketed) add("]");
    std::snprintf(number, sizeof number, ":%d\r\n", rq.port);
    add(number);
    add(kUserAgent);
    // once overrides keep_alive: with both set the head says close.
    add(rq.keep_alive && !rq.once ? kConnectionKeepAlive : kConnectionClose);
    if (rq.cookie) {
        add("Cookie: ");
        add(rq.cookie);
        add("\r\n");
    }
    if (rq.content_type) {
        add("Content-Type: ");
        add(rq.content_type);
        add("\r\n");
    }
    // A zero-length body gets no Content-Length line at all.
    if (rq.body_len > 0) {
        std::snprintf(number, sizeof number, "Content-Length: %zu\r\n", rq.body_len);
        add(number);
    }
    add("\r\n");
}

}  // namespace

std::size_t request_head_size(const Request& rq) {
    std::size_t size = 0;
    write_head(rq, [&](std::string_view piece) { size += piece.size(); });
    return size;
}

std::string build_request_head(const Request& rq) {
    std::string head;
    // The first pass only measures, so the appends of the second never reallocate.
    head.reserve(request_head_size(rq));
    write_head(rq, [&](std::string_view piece) { head.append(piece); });
    return head;
}

}  // namespace synods::http
