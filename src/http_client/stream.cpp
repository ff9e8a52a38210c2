// The byte stream under an exchange: the socket, the bounded waits, the
// failure texts every part of the transport shares, and plain or TLS reads
// and writes.
#include "http_client/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "http_client/text_escape.h"
#include "http_client/transport.h"

namespace synods::http {

Socket::~Socket() {
    if (fd >= 0) ::close(fd);
}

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

const char* system_reason(int error) {
    // strerror() may share one buffer between threads; these never do.
    const char* text = ::strerrordesc_np(error);
    return text ? text : "Unknown error";
}

bool is_ipv6_literal(const char* host) {
    return host[0] != '[' && std::strchr(host, ':') != nullptr;
}

// "[::1]" and "::1" both name the IPv6 address; the resolver wants it bare.
std::string bare_host(const char* host) {
    std::size_t len = std::strlen(host);
    if (len >= 2 && host[0] == '[' && host[len - 1] == ']') return std::string(host + 1, len - 2);
    return host;
}

Io stream_read(Stream& stream, char* at, std::size_t want, std::size_t& got) {
    if (stream.is_tls()) return tls_read(stream, at, want, got);
    for (;;) {
        const ssize_t n = ::recv(stream.socket.fd, at, want, MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return Io::Done;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::WantRead;
        // An orderly close and a receive error both end what the peer sent.
        return Io::Closed;
    }
}

// A closed peer must not raise SIGPIPE in the host, hence MSG_NOSIGNAL.
Io stream_write(Stream& stream, const iovec* parts, int count, std::size_t& wrote) {
    if (stream.is_tls()) return tls_write(stream, parts[0].iov_base, parts[0].iov_len, wrote);
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(parts);
    msg.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
        const ssize_t n = ::sendmsg(stream.socket.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            wrote = static_cast<std::size_t>(n);
            return Io::Done;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::WantWrite;
        return Io::Failed;
    }
}

Wait wait_for_stream(const Stream& stream, Io io, const Deadlines& d) {
    return wait_for(stream.socket.fd, io == Io::WantWrite ? POLLOUT : POLLIN, d);
}

}  // namespace synods::http
