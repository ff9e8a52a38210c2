// The HTTP/1.1 client: one request per connection, the reply read until the
// server closes.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "http_client/http_internal.h"

// Runs one HTTP exchange over a fresh TCP connection and fills the caller's http_response.
// http_request clears the record and hands over to request(), which checks the arguments, resolves
// the host, connects, sends head and body, collects the reply and has split_reply take it apart.
// No state outlives a call: socket, address list and reply buffer each have an owner that releases
// them on every way out. Failures come back as -1 with a text in err_buf, and std::bad_alloc is
// turned into the same form.
#define SYNODS_API extern "C" __attribute__((visibility("default")))

namespace synods::http {

namespace {

constexpr std::size_t kInitialCapacity = 65536;
constexpr std::size_t kReceiveChunk = 4096;
constexpr int kDefaultTimeout = 10;

// Owns a descriptor and closes it on leaving scope; -1 means nothing is owned. Copying is barred
// because two owners would close the same number twice.
struct Socket {
    int fd = -1;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

struct Free {
    void operator()(void* p) const { std::free(p); }
};

// Writes the failure message into the caller's area, if it gave one.
void fail_with(char* err_buf, std::size_t err_size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void fail_with(char* err_buf, std::size_t err_size, const char* fmt, ...) {
    if (!err_buf || err_size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err_buf, err_size, fmt, ap);
    va_end(ap);
}

// Null counts as having no line break, so optional values can be passed unchecked.
bool has_line_break(const char* text) {
    return text && std::strpbrk(text, "\r\n");
}

int poll_millis(int timeout_sec) {
    // Above 2147483 seconds the product would overflow int, so the wait is capped at INT_MAX
    // milliseconds.
    return timeout_sec > INT_MAX / 1000 ? INT_MAX : timeout_sec * 1000;
}

// A connection to one resolved address within the timeout, or -1.
int connect_to(const addrinfo* ai, int timeout_sec) {
    Socket sock(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (sock.fd < 0) return -1;
    // The socket is non-blocking only while connecting, so that poll can bound the wait. The old
    // flags are put back before the descriptor is handed out, and send and recv then block under
    // the socket timeouts.
    int flags = ::fcntl(sock.fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(sock.fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;

    if (::connect(sock.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return -1;
        pollfd pfd{sock.fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&pfd, 1, poll_millis(timeout_sec));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0 || !(pfd.revents & POLLOUT)) return -1;
        // Being writable only means the attempt has ended: a refused connection can report POLLOUT
        // too, so SO_ERROR is asked for the real outcome.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) {
            return -1;
        }
    }
    ::fcntl(sock.fd, F_SETFL, flags);
    // Ownership passes to the caller: with -1 left in sock, its destructor closes nothing.
    int fd = sock.fd;
    sock.fd = -1;
    return fd;
}

void set_io_timeouts(int fd, int timeout_sec) {
    // The limit applies to each send or recv call, not to the exchange as a whole.
    timeval tv{};
    tv.tv_sec = timeout_sec;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A closed peer must not raise SIGPIPE in the host, hence MSG_NOSIGNAL.
bool send_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        // The kernel may take only part of the data, so the loop goes on from the first unsent
        // byte.
        ssize_t sent = ::send(fd, data, len, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        len -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The whole reply; *failure names what went wrong when null comes back.
std::unique_ptr<char, Free> receive_all(int fd, std::size_t* held, const char** failure) {
    std::size_t capacity = kInitialCapacity;
    std::unique_ptr<char, Free> buf(static_cast<char*>(std::malloc(capacity)));
    if (!buf) {
        *failure = "Out of memory allocating response buffer";
        return nullptr;
    }
    *held = 0;
    for (;;) {
        ssize_t got = ::recv(fd, buf.get() + *held, kReceiveChunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // close, error and timeout all end the reply
        *held += static_cast<std::size_t>(got);
        // Keeps room for one more full chunk plus the closing NUL at the top of each round. With
        // 61440 bytes held, 61440 + 4096 reaches 65536 and the buffer doubles to 131072; testing
        // with > instead would let the next chunk fill it and put the NUL one byte past the end.
        if (*held + kReceiveChunk >= capacity) {
            char* grown = static_cast<char*>(std::realloc(buf.get(), capacity * 2));
            if (!grown) {
                *failure = "Out of memory expanding response buffer";
                return nullptr;
            }
            // After a successful realloc the old pointer is no longer valid, so it is let go
            // before the new one is taken; reset alone would free it again. When realloc fails,
            // buf still owns the old block and frees it.
            buf.release();
            buf.reset(grown);
            capacity *= 2;
        }
    }
    buf.get()[*held] = '\0';
    return buf;
}

int request(const char* method, const char* host, int port, const char* path, const char* cookie,
            const char* content_type, const char* body, std::size_t body_len, int timeout_sec,
            http_response* response, char* err_buf, std::size_t err_size) {
    if (!method) method = "GET";
    if (!path) path = "/";
    if (!host || port < 1) {
        fail_with(err_buf, err_size, "Invalid host or port");
        return -1;
    }
    // These values go into the head as they are, so a CR or LF inside one would end its line early
    // and start another header line.
    if (has_line_break(method) || has_line_break(host) || has_line_break(path) ||
        has_line_break(cookie) || has_line_break(content_type)) {
        fail_with(err_buf, err_size, "Invalid character in request header");
        return -1;
    }
    int timeout = timeout_sec >= 1 ? timeout_sec : kDefaultTimeout;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int gai = ::getaddrinfo(host, service.c_str(), &hints, &found);
    // Takes the list before the result is checked, so each return below frees it; a null list is
    // never passed to freeaddrinfo.
    AddrList addresses(found);
    if (gai != 0 || !found) {
        fail_with(err_buf, err_size, "DNS lookup failed for %s: %s", host,
                  gai != 0 ? gai_strerror(gai) : "no address");
        return -1;
    }

    int fd = -1;
    // Addresses are tried in the resolver's order until one connects. Each gets the full timeout,
    // so three silent addresses at 10 seconds can take 30 seconds in all.
    for (const addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) fd = connect_to(ai, timeout);
    addresses.reset();
    if (fd < 0) {
        fail_with(err_buf, err_size, "Failed to connect to %s:%d", host, port);
        return -1;
    }
    // From here the descriptor is closed on every return, and also when building the head throws.
    Socket sock(fd);
    set_io_timeouts(fd, timeout);

    std::string head = build_request_head(method, host, port, path, cookie, content_type, body_len);
    if (!send_all(fd, head.data(), head.size())) {
        fail_with(err_buf, err_size, "Failed to send request headers");
        return -1;
    }
    if (body && body_len > 0 && !send_all(fd, body, body_len)) {
        fail_with(err_buf, err_size, "Failed to send request body");
        return -1;
    }

    std::size_t held = 0;
    const char* failure = nullptr;
    std::unique_ptr<char, Free> reply = receive_all(fd, &held, &failure);
    if (!reply) {
        fail_with(err_buf, err_size, "%s", failure);
        return -1;
    }
    if (held == 0) {
        fail_with(err_buf, err_size, "Empty response from server");
        return -1;
    }
    if (!split_reply(reply.get(), held, response)) {
        fail_with(err_buf, err_size, "Malformed HTTP response (no header boundary)");
        return -1;
    }
    return 0;
}

}  // namespace

std::string build_request_head(const char* method, const char* host, int port, const char* path,
                               const char* cookie, const char* content_type, std::size_t body_len) {
    std::string head;
    // Only an estimate to save reallocations: 160 stands for the fixed text and numbers, and the
    // string still grows if that falls short.
    head.reserve(160 + std::strlen(path) + std::strlen(host) + (cookie ? std::strlen(cookie) : 0) +
                 (content_type ? std::strlen(content_type) : 0));
    head.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    head.append("Host: ").append(host).append(":").append(std::to_string(port)).append("\r\n");
    head.append("User-Agent: tidemoor-synology-downloadstation/1.0\r\n");
    // receive_all reads until the connection ends, so the server has to be asked to close it after
    // the reply.
    head.append("Connection: close\r\n");
    if (cookie) head.append("Cookie: ").append(cookie).append("\r\n");
    if (content_type) head.append("Content-Type: ").append(content_type).append("\r\n");
    if (body_len > 0)
        head.append("Content-Length: ").append(std::to_string(body_len)).append("\r\n");
    head.append("\r\n");
    return head;
}

}  // namespace synods::http

SYNODS_API void http_init(void) {}

SYNODS_API void http_cleanup(void) {}

SYNODS_API int http_request(const char* method, const char* host, int port, const char* path,
                            const char* cookie, const char* content_type, const char* body,
                            size_t body_len, int timeout_sec, http_response* response,
                            char* err_buf, size_t err_size) {
    http_init();
    if (err_buf && err_size > 0) err_buf[0] = '\0';
    if (!response) {
        if (err_buf && err_size > 0) std::snprintf(err_buf, err_size, "No response record given");
        return -1;
    }
    *response = http_response{};
    try {
        return synods::http::request(method, host, port, path, cookie, content_type, body, body_len,
                                     timeout_sec, response, err_buf, err_size);
    } catch (const std::bad_alloc&) {
        // The record was zeroed before the try, so its pointers are either null or blocks to free,
        // and the caller gets it back empty.
        http_response_free(response);
        if (err_buf && err_size > 0)
            std::snprintf(err_buf, err_size, "Out of memory building request");
        return -1;
    }
}

SYNODS_API void http_response_free(http_response* response) {
    if (!response) return;
    std::free(response->headers);
    std::free(response->body);
    *response = http_response{};
}

SYNODS_API char* http_url_encode(const char* text) {
    // Letters, digits and - . _ ~ stay as they are; other bytes become % and two hex digits. "a b"
    // gives "a%20b", 6 bytes with the NUL out of the 10 allocated. The result comes from malloc
    // and belongs to the caller.
    static const char kHex[] = "0123456789ABCDEF";
    if (!text) text = "";
    std::size_t len = std::strlen(text);
    if (len > (SIZE_MAX - 1) / 3) return nullptr;
    char* out = static_cast<char*>(std::malloc(3 * len + 1));
    if (!out) return nullptr;
    char* w = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            *w++ = static_cast<char>(c);
        } else {
            *w++ = '%';
            *w++ = kHex[c >> 4];
            *w++ = kHex[c & 15];
        }
    }
    *w = '\0';
    return out;
}
