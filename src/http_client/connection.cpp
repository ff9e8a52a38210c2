// Resolve and connect, send, receive-and-frame, and perform(): one exchange
// over one connection, every wait bounded by a deadline computed once.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "http_client/kept_connections.h"
#include "http_client/reply_parser.h"
#include "http_client/stream.h"
#include "http_client/text_escape.h"
#include "http_client/trace.h"
#include "http_client/transport.h"
#include "http_client/wiped.h"

namespace synods::http {

namespace {

// How long a reply that came while the request was still being sent may take
// to arrive in full.
constexpr int kEarlyReplyWait = 1;

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

bool resolve(const Request& rq, AddrList& out, Failure& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(rq.port);
    const std::string host = bare_host(rq.host);
    // An address needs no look-up: saying so spares the resolver's work.
    unsigned char address[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, host.c_str(), address) == 1 ||
        ::inet_pton(AF_INET6, host.c_str(), address) == 1) {
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    }
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    out.reset(found);
    if (gai == 0 && found) return true;
    if (gai == EAI_MEMORY) {
        fail(failure, Fault::Memory, "Out of memory resolving %s", rq.host);
        return false;
    }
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
    // A request, or a handshake's last message, goes out at once instead of
    // waiting for the peer's acknowledgement (Nagle): the bytes are the same.
    const int one = 1;
    ::setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
             system_reason(error));
    }
    return Socket();
}

// Sends head and then body bytes until all are sent.
bool send_bytes(Stream& stream, const Request& rq, const std::string& head, const char* body,
                std::size_t body_len, const Deadlines& d, Failure& failure) {
    const std::size_t total = head.size() + body_len;
    std::size_t sent = 0;
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < head.size()) {
            parts[count++] = {const_cast<char*>(head.data() + sent), head.size() - sent};
            if (body_len) parts[count++] = {const_cast<char*>(body), body_len};
        } else {
            parts[count++] = {const_cast<char*>(body + (sent - head.size())), total - sent};
        }
        std::size_t wrote = 0;
        const Io io = stream_write(stream, parts, count, wrote);
        if (io == Io::Done) {
            sent += wrote;
            continue;
        }
        if (io == Io::WantRead || io == Io::WantWrite) {
            const Wait wait = wait_for_stream(stream, io, d);
            if (wait == Wait::Ready) continue;
            if (wait != Wait::Failed) {
                fail_waiting(failure, wait, d, "sending the request");
                return false;
            }
        }
        if (stream.out_of_memory) {
            fail_tls_out_of_memory(rq, failure);
            return false;
        }
        fail(failure, Fault::Send,
             sent < head.size() ? "Failed to send request headers" : "Failed to send request body");
        return false;
    }
    return true;
}

// Sends the head and the body as one stream of bytes. Over TLS, a head and
// body that fit in one record go out in one write, so in one record.
bool send_request(Stream& stream, const std::string& head, const Request& rq, const Deadlines& d,
                  Failure& failure) {
    const std::size_t body_len = rq.body ? rq.body_len : 0;
    if (stream.is_tls() && body_len > 0 && head.size() + body_len <= kTlsRecordPayload) {
        // The body may hold a secret (a login's password or code).
        Wiped joined;
        joined.text.reserve(head.size() + body_len);
        joined.text.append(head).append(rq.body, body_len);
        return send_bytes(stream, rq, joined.text, nullptr, 0, d, failure);
    }
    return send_bytes(stream, rq, head, rq.body, body_len, d, failure);
}

// A TLS record starts with its type: 0x15 an alert, 0x16 a handshake.
bool starts_as_tls(const char* bytes) {
    return bytes[0] == 0x15 || bytes[0] == 0x16;
}

// A speaker of HTTPS that answers a plain request anyway (nginx, which the
// NAS runs) says so on a page of its own.
bool is_plain_at_https_port(int status, const Buffer& body) {
    static constexpr std::string_view kPage = "The plain HTTP request was sent to HTTPS port";
    const std::string_view text(body.data() ? body.data() : "", body.size());
    return status == 400 && text.find(kPage) != std::string_view::npos;
}

void fail_speaks_https(const Request& rq, Failure& failure) {
    fail(failure, Fault::Tls, "Server at %s:%d speaks HTTPS; use TLS mode 1 or 2", rq.host,
         rq.port);
}

// Reads until the reply is complete by its framing, or the peer closes
// (then *closed is set).
bool receive_reply(Stream& stream, const Request& rq, ReplyReader& reader, const Deadlines& d,
                   Failure& failure, bool* closed_out = nullptr) {
    // A plain socket that just gave less than asked (or has had no reply
    // yet) is most likely empty: waiting first spares a read that would
    // only say so.
    bool likely_empty = !stream.is_tls();
    for (;;) {
        const std::size_t want = reader.next_read_size();
        char* at = reader.buffer().tail(want);
        if (!at) {
            fail(failure, Fault::Memory, "Out of memory expanding response buffer");
            return false;
        }
        if (likely_empty) {
            const Wait wait = wait_for(stream.socket.fd, POLLIN, d);
            if (wait == Wait::TimedOut || wait == Wait::PastDeadline) {
                fail_waiting(failure, wait, d, "waiting for the reply");
                return false;
            }
        }
        std::size_t got = 0;
        const Io io = stream_read(stream, at, want, got);
        likely_empty = !stream.is_tls() && io == Io::Done && got < want;
        if (io == Io::WantRead || io == Io::WantWrite) {
            const Wait wait = wait_for_stream(stream, io, d);
            if (wait == Wait::Ready || wait == Wait::Failed) continue;
            fail_waiting(failure, wait, d, "waiting for the reply");
            return false;
        }
        if (io == Io::Broken) {
            if (stream.out_of_memory) {
                fail_tls_out_of_memory(rq, failure);
            } else {
                fail(failure, Fault::Tls, "TLS error receiving from %s:%d: %s", rq.host, rq.port,
                     stream.broken.c_str());
            }
            return false;
        }
        const bool closed = io != Io::Done;
        if (!closed) {
            if (rq.refuse_tls_reply && !stream.is_tls() && reader.received() == 0 &&
                starts_as_tls(at)) {
                fail_speaks_https(rq, failure);
                return false;
            }
            reader.buffer().commit(got);
            reader.count(got);
        }
        switch (reader.advance(closed)) {
            case ReplyReader::Progress::Done:
                // Over TLS only a close_notify says the server ended the body:
                // a bare TCP close may be anyone's cut.
                if (io == Io::Truncated && reader.head().framing == Framing::Close) {
                    fail(failure, Fault::CutShort,
                         "Reply cut short (TLS connection closed without close_notify)");
                    return false;
                }
                if (closed_out) *closed_out = closed;
                return true;
            case ReplyReader::Progress::Failed:
                failure.fault = reader.fault();
                failure.message = reader.message();
                return false;
            case ReplyReader::Progress::More: break;
        }
    }
}

Deadlines deadlines_of(const Request& rq) {
    const int timeout = rq.timeout_sec >= 1 ? rq.timeout_sec : kDefaultTimeout;
    const int deadline = rq.deadline_sec >= 1 ? rq.deadline_sec : kDefaultDeadline;
    return Deadlines{Clock::now() + std::chrono::seconds(deadline), timeout, deadline};
}

// A port past 65535 would wrap to another one on the wire while the Host
// line names it as given: refused before anything is sent.
bool has_target(const Request& rq, Failure& failure) {
    if (!rq.host || rq.port < 1) {
        fail(failure, Fault::Argument, "Invalid host or port");
        return false;
    }
    if (rq.port > kMaxPort) {
        fail(failure, Fault::Argument, "Invalid port %d (1 to 65535)", rq.port);
        return false;
    }
    return true;
}

// A stream connected to the request's host and port; false with the failure.
bool open_stream(const Request& rq, const Deadlines& d, Stream& stream, Failure& failure) {
    AddrList addresses;
    if (!resolve(rq, addresses, failure)) return false;
    stream.socket = connect_any(rq, addresses.get(), d, failure);
    return stream.socket.fd >= 0;
}

// A connected stream on which `handshake` went through. A handshake whose
// failure was unclear is made once more on a new connection: nothing of the
// request has gone out yet, and a server that caused it fails the same way
// again, while memory that ran out inside OpenSSL has most likely come back.
template <class Handshake>
bool open_and_shake(const Request& rq, const Deadlines& d, Stream& stream, Failure& failure,
                    Handshake&& handshake) {
    for (int attempt = 1;; ++attempt) {
        if (!open_stream(rq, d, stream, failure)) return false;
        if (handshake(stream)) return true;
        if (attempt == 2 || !failure.unclear) return false;
        stream = Stream{};
        failure = Failure{};
    }
}

bool connect_stream(const Request& rq, const Deadlines& d, Stream& stream, Failure& failure) {
    return open_and_shake(rq, d, stream, failure, [&](Stream& s) {
        return rq.tls == TlsMode::Plain || start_tls(s, rq, d, failure);
    });
}

// What one attempt on a stream gave.
struct Attempt {
    bool ok = false;
    bool reply_began = false;  // some byte of a reply arrived
    bool reusable = false;     // the stream may carry another request
};

Attempt exchange_on(Stream& stream, const Request& rq, const Deadlines& d, Reply& reply,
                    Failure& failure) {
    Attempt result;
    ReplyReader reader(rq.reply_limit, std::strcmp(rq.method, "HEAD") == 0, rq.sink);
    bool closed = false;
    const bool sent_whole = send_request(stream, build_request_head(rq), rq, d, failure);
    if (!sent_whole) {
        // A server may answer before it has read the whole body (an early
        // 413) and close: that answer is the one to report.
        Failure early;
        const Deadlines brief{d.whole, std::min(d.timeout_sec, kEarlyReplyWait), d.deadline_sec};
        if (!receive_reply(stream, rq, reader, brief, early, &closed)) {
            if (early.fault == Fault::Tls) failure = std::move(early);
            result.reply_began = reader.received() > 0;
            return result;
        }
        failure = Failure{};
    } else if (!receive_reply(stream, rq, reader, d, failure, &closed)) {
        result.reply_began = reader.received() > 0;
        return result;
    }
    result.reply_began = true;
    if (rq.refuse_tls_reply && !stream.is_tls() &&
        is_plain_at_https_port(reader.head().status, reader.buffer())) {
        fail_speaks_https(rq, failure);
        return result;
    }
    result.ok = true;
    // The rest of an unsent body, or bytes past the reply, would be read as
    // the start of the next exchange.
    result.reusable = sent_whole && !closed && reader.head().keep_alive && !reader.has_extra();
    reply.status = reader.head().status;
    reply.reason = reader.head().reason;
    reply.headers = reader.head().block;
    reply.streamed = reader.streamed();
    reply.body_size = reader.body_size();
    reply.body = std::move(reader.buffer());
    return result;
}

// A kept connection that the server closed as the request went out is not
// a failure of the request: it goes once more on a new connection, as long
// as nothing of a reply came (the server cannot have answered it).
bool worth_retrying(const Attempt& attempt, const Failure& failure) {
    return !attempt.reply_began &&
           (failure.fault == Fault::Send || failure.fault == Fault::Receive);
}

}  // namespace

bool perform(const Request& rq, Reply& reply, Failure& failure) {
    failure = Failure{};
    if (!has_target(rq, failure)) return false;
    if (!head_text_is_safe(rq)) {
        fail(failure, Fault::Argument, "Invalid character in request header");
        return false;
    }
    const Deadlines d = deadlines_of(rq);
    close_stale(rq);
    Stream stream = rq.once ? Stream{} : take_kept(rq);
    const bool reused = stream.socket.fd >= 0;
    if (!reused && !connect_stream(rq, d, stream, failure)) return false;

    Attempt attempt = exchange_on(stream, rq, d, reply, failure);
    if (!attempt.ok && reused && worth_retrying(attempt, failure)) {
        stream = Stream{};
        failure = Failure{};
        if (!connect_stream(rq, d, stream, failure)) return false;
        attempt = exchange_on(stream, rq, d, reply, failure);
    }
    trace_exchange(rq.method, rq.host, rq.port, rq.path, attempt.ok ? reply.status : 0,
                   attempt.ok ? reply.body_size : 0,
                   std::chrono::duration<double, std::milli>(
                       Clock::now() - (d.whole - std::chrono::seconds(d.deadline_sec)))
                       .count());
    if (!attempt.ok) return false;
    if (rq.keep_alive && !rq.once && attempt.reusable) keep(rq, std::move(stream));
    return true;
}

bool fetch_fingerprint(const Request& rq, Fingerprint& out, Failure& failure) {
    failure = Failure{};
    if (!has_target(rq, failure)) return false;
    const Deadlines d = deadlines_of(rq);
    Stream stream;
    return open_and_shake(rq, d, stream, failure,
                          [&](Stream& s) { return read_peer_fingerprint(s, rq, d, out, failure); });
}

}  // namespace synods::http
