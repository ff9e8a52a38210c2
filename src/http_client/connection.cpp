// Resolve and connect, send, and receive-and-frame: one exchange over one
// connection, every wait bounded by a deadline computed once.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "http_client/transport.h"

namespace synods::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kUserAgent[] = "User-Agent: tidemoor-synology-downloadstation/1.0\r\n";
constexpr const char kConnectionClose[] = "Connection: close\r\n";
// How long a reply that came while the request was still being sent may take
// to arrive in full.
constexpr int kEarlyReplyWait = 1;

struct Socket {
    int fd = -1;
    Socket() = default;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// When the waits of one exchange end: each wait gets the timeout from the
// moment it starts, and none runs past the end of the whole exchange.
struct Deadlines {
    Clock::time_point whole;
    int timeout_sec;
    int deadline_sec;
};

enum class Wait { Ready, TimedOut, PastDeadline, Failed };

// A signal interrupts poll() but never extends the wait: the end is fixed
// before the first poll and each retry waits only for what is left.
Wait wait_for(int fd, short events, const Deadlines& d) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point own_end = start + std::chrono::seconds(d.timeout_sec);
    const bool whole_first = d.whole <= own_end;
    const Clock::time_point end = whole_first ? d.whole : own_end;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return whole_first ? Wait::PastDeadline : Wait::TimedOut;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready > 0) return Wait::Ready;
        if (ready < 0 && errno != EINTR) return Wait::Failed;
    }
}

void fail(Failure& failure, Fault fault, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void fail(Failure& failure, Fault fault, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    failure.fault = fault;
    failure.message = escape_controls(text, std::strlen(text));
}

void fail_waiting(Failure& failure, Wait wait, const Deadlines& d, const char* what) {
    if (wait == Wait::PastDeadline) {
        fail(failure, Fault::Timeout, "Reply not complete after %d seconds", d.deadline_sec);
    } else {
        fail(failure, Fault::Timeout, "Timed out after %d seconds %s", d.timeout_sec, what);
    }
}

// "[::1]" and "::1" both name the IPv6 address; the resolver wants it bare.
std::string bare_host(const char* host) {
    std::size_t len = std::strlen(host);
    if (len >= 2 && host[0] == '[' && host[len - 1] == ']') return std::string(host + 1, len - 2);
    return host;
}

bool is_ipv6_literal(const char* host) {
    return host[0] != '[' && std::strchr(host, ':') != nullptr;
}

bool resolve(const Request& rq, AddrList& out, Failure& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(rq.port);
    const int gai = ::getaddrinfo(bare_host(rq.host).c_str(), service.c_str(), &hints, &found);
    out.reset(found);
    if (gai == 0 && found) return true;
    fail(failure, Fault::Resolve, "DNS lookup failed for %s: %s", rq.host,
         gai != 0 ? gai_strerror(gai) : "no address");
    return false;
}

// A connection to one address, or an invalid socket with the reason: an
// errno value, or the wait that ran out.
Socket connect_to(const addrinfo* ai, const Deadlines& d, int* error, Wait* wait) {
    Socket sock(
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    *wait = Wait::Ready;
    if (sock.fd < 0) {
        *error = errno;
        return sock;
    }
    if (::connect(sock.fd, ai->ai_addr, ai->ai_addrlen) == 0) return sock;
    if (errno != EINPROGRESS) {
        *error = errno;
        return Socket();
    }
    *wait = wait_for(sock.fd, POLLOUT, d);
    if (*wait != Wait::Ready) {
        *error = *wait == Wait::Failed ? errno : ETIMEDOUT;
        return Socket();
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    if (so_error != 0) {
        *error = so_error;
        return Socket();
    }
    return sock;
}

Socket connect_any(const Request& rq, const addrinfo* list, const Deadlines& d, Failure& failure) {
    int error = ECONNREFUSED;
    Wait wait = Wait::Ready;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        Socket sock = connect_to(ai, d, &error, &wait);
        if (sock.fd >= 0) return sock;
        if (wait == Wait::PastDeadline) break;
    }
    if (wait == Wait::TimedOut || wait == Wait::PastDeadline) {
        fail_waiting(failure, wait, d, "waiting for the connection");
    } else {
        fail(failure, Fault::Connect, "Failed to connect to %s:%d: %s", rq.host, rq.port,
             std::strerror(error));
    }
    return Socket();
}

// Sends the head and the body as one stream of bytes. A closed peer must not
// raise SIGPIPE in the host, hence MSG_NOSIGNAL.
bool send_request(int fd, const std::string& head, const Request& rq, const Deadlines& d,
                  Failure& failure) {
    const std::size_t body_len = rq.body ? rq.body_len : 0;
    const std::size_t total = head.size() + body_len;
    std::size_t sent = 0;
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < head.size()) {
            parts[count++] = {const_cast<char*>(head.data() + sent), head.size() - sent};
            if (body_len) parts[count++] = {const_cast<char*>(rq.body), body_len};
        } else {
            parts[count++] = {const_cast<char*>(rq.body + (sent - head.size())), total - sent};
        }
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait wait = wait_for(fd, POLLOUT, d);
            if (wait == Wait::Ready) continue;
            if (wait != Wait::Failed) {
                fail_waiting(failure, wait, d, "sending the request");
                return false;
            }
        }
        fail(failure, Fault::Send,
             sent < head.size() ? "Failed to send request headers" : "Failed to send request body");
        return false;
    }
    return true;
}

// Reads until the reply is complete by its framing, or the peer closes.
bool receive_reply(int fd, ReplyReader& reader, const Deadlines& d, Failure& failure) {
    for (;;) {
        const std::size_t want = reader.next_read_size();
        char* at = reader.buffer().tail(want);
        if (!at) {
            fail(failure, Fault::Memory, "Out of memory expanding response buffer");
            return false;
        }
        const ssize_t n = ::recv(fd, at, want, MSG_DONTWAIT);
        bool closed = false;
        if (n > 0) {
            reader.buffer().commit(static_cast<std::size_t>(n));
            reader.count(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait wait = wait_for(fd, POLLIN, d);
            if (wait == Wait::Ready || wait == Wait::Failed) continue;
            fail_waiting(failure, wait, d, "waiting for the reply");
            return false;
        } else {
            // An orderly close and a receive error both end what the peer sent.
            closed = true;
        }
        switch (reader.advance(closed)) {
            case ReplyReader::Progress::Done: return true;
            case ReplyReader::Progress::Failed:
                failure.fault = reader.fault();
                failure.message = reader.message();
                return false;
            case ReplyReader::Progress::More: break;
        }
    }
}

bool has_line_break(const char* text) {
    return text && std::strpbrk(text, "\r\n");
}

std::size_t text_size(const char* text) {
    return text ? std::strlen(text) : 0;
}

}  // namespace

bool head_text_is_safe(const Request& rq) {
    return !has_line_break(rq.method) && !has_line_break(rq.host) && !has_line_break(rq.path) &&
           !has_line_break(rq.cookie) && !has_line_break(rq.content_type);
}

std::size_t request_head_size(const Request& rq) {
    const std::size_t host = text_size(rq.host) + (is_ipv6_literal(rq.host) ? 2 : 0);
    std::size_t size = text_size(rq.method) + 1 + text_size(rq.path) + sizeof " HTTP/1.1\r\n" - 1;
    size += sizeof "Host: :\r\n" - 1 + host + std::to_string(rq.port).size();
    size += sizeof kUserAgent - 1 + sizeof kConnectionClose - 1;
    if (rq.cookie) size += sizeof "Cookie: \r\n" - 1 + text_size(rq.cookie);
    if (rq.content_type) size += sizeof "Content-Type: \r\n" - 1 + text_size(rq.content_type);
    if (rq.body_len > 0)
        size += sizeof "Content-Length: \r\n" - 1 + std::to_string(rq.body_len).size();
    return size + 2;
}

std::string build_request_head(const Request& rq) {
    std::string head;
    head.reserve(request_head_size(rq));
    head.append(rq.method).append(" ").append(rq.path).append(" HTTP/1.1\r\n");
    head.append("Host: ");
    if (is_ipv6_literal(rq.host)) {
        head.append("[").append(rq.host).append("]");
    } else {
        head.append(rq.host);
    }
    head.append(":").append(std::to_string(rq.port)).append("\r\n");
    head.append(kUserAgent);
    head.append(kConnectionClose);
    if (rq.cookie) head.append("Cookie: ").append(rq.cookie).append("\r\n");
    if (rq.content_type) head.append("Content-Type: ").append(rq.content_type).append("\r\n");
    if (rq.body_len > 0)
        head.append("Content-Length: ").append(std::to_string(rq.body_len)).append("\r\n");
    head.append("\r\n");
    return head;
}

bool perform(const Request& rq, Reply& reply, Failure& failure) {
    failure = Failure{};
    if (!rq.host || rq.port < 1) {
        fail(failure, Fault::Argument, "Invalid host or port");
        return false;
    }
    if (!head_text_is_safe(rq)) {
        fail(failure, Fault::Argument, "Invalid character in request header");
        return false;
    }
    const int timeout = rq.timeout_sec >= 1 ? rq.timeout_sec : kDefaultTimeout;
    const int deadline = rq.deadline_sec >= 1 ? rq.deadline_sec : kDefaultDeadline;
    const Deadlines d{Clock::now() + std::chrono::seconds(deadline), timeout, deadline};

    AddrList addresses;
    if (!resolve(rq, addresses, failure)) return false;
    Socket sock = connect_any(rq, addresses.get(), d, failure);
    addresses.reset();
    if (sock.fd < 0) return false;

    ReplyReader reader(rq.reply_limit, std::strcmp(rq.method, "HEAD") == 0);
    if (!send_request(sock.fd, build_request_head(rq), rq, d, failure)) {
        // A server may answer before it has read the whole body (an early
        // 413) and close: that answer is the one to report.
        Failure unused;
        const Deadlines brief{d.whole, std::min(timeout, kEarlyReplyWait), deadline};
        if (!receive_reply(sock.fd, reader, brief, unused)) return false;
        failure = Failure{};
    } else if (!receive_reply(sock.fd, reader, d, failure)) {
        return false;
    }
    reply.status = reader.head().status;
    reply.reason = reader.head().reason;
    reply.headers = reader.head().block;
    reply.body = std::move(reader.buffer());
    return true;
}

}  // namespace synods::http
