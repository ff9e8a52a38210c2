// Inside the transport: the byte stream a connection reads and writes (a
// plain socket, or TLS over it), and the bounded waits both kinds share.
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "http_client/transport.h"

struct ssl_st;

namespace synods::http {

using Clock = std::chrono::steady_clock;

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
    ~Socket();
};

struct TlsFree {
    void operator()(ssl_st* ssl) const;
};

// One connection's byte stream. A value: it may outlive the exchange that
// opened it. The TLS state, when there is one, is released before the socket.
struct Stream {
    Socket socket;
    std::unique_ptr<ssl_st, TlsFree> tls;  // null: plain
    std::string broken;                    // why TLS failed, after Io::Broken or Io::Failed
    bool out_of_memory = false;            // ... which was memory running out

    bool is_tls() const { return tls != nullptr; }
};

// When the waits of one exchange end: each wait gets the timeout from the
// moment it starts, and none runs past the end of the whole exchange.
struct Deadlines {
    Clock::time_point whole;
    int timeout_sec;
    int deadline_sec;
};

enum class Wait { Ready, TimedOut, PastDeadline, Failed };

Wait wait_for(int fd, short events, const Deadlines& d);

void fail(Failure& failure, Fault fault, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// A wait that ran out: "Timed out after N seconds <what>", or the deadline's
// message.
void fail_waiting(Failure& failure, Wait wait, const Deadlines& d, const char* what);

// What one read or write did.
enum class Io {
    Done,       // bytes moved (count set)
    WantRead,   // nothing now: wait until the socket is readable
    WantWrite,  // nothing now: wait until the socket is writable
    Closed,     // the peer ended the stream (or it broke while reading)
    Truncated,  // a TLS stream ended without the peer's close_notify
    Broken,     // TLS failed after the handshake (reason in Stream::broken)
    Failed,     // a write failed for good (over TLS, the reason in Stream::broken)
};

// The most application bytes one TLS record carries.
constexpr std::size_t kTlsRecordPayload = 16384;

// At most one read's worth of bytes, without blocking.
Io stream_read(Stream& stream, char* at, std::size_t want, std::size_t& got);
// Some of the bytes of parts, without blocking. A TLS stream writes from the
// first part only.
Io stream_write(Stream& stream, const iovec* parts, int count, std::size_t& wrote);
// Waits until the stream can go on as the last read or write asked.
Wait wait_for_stream(const Stream& stream, Io io, const Deadlines& d);

// "Out of memory in TLS with HOST:PORT": OpenSSL ran out of memory, which
// says nothing of the server or the connection.
void fail_tls_out_of_memory(const Request& request, Failure& failure);

// Bytes the TLS layer already read from the socket that nobody asked for.
bool tls_has_pending(const Stream& stream);

// The TLS halves of stream_read() and stream_write().
Io tls_read(Stream& stream, char* at, std::size_t want, std::size_t& got);
Io tls_write(Stream& stream, const void* bytes, std::size_t len, std::size_t& wrote);

// Puts TLS over the connected socket of a stream: handshake, then the check
// the request's mode asks for (trust store and name, or the pin). False with
// the failure filled.
bool start_tls(Stream& stream, const Request& request, const Deadlines& d, Failure& failure);

// Handshakes without verifying anything and reads the leaf's fingerprint.
bool read_peer_fingerprint(Stream& stream, const Request& request, const Deadlines& d,
                           Fingerprint& out, Failure& failure);

// True for an IPv6 address written without brackets ("::1"), which the
// Host line brackets.
bool is_ipv6_literal(const char* host);

// The host without the brackets of an IPv6 literal.
std::string bare_host(const char* host);

// A host as TLS names it: an address in any form the resolver reads as one
// ("127.1", "0x7f.0.0.1", "::1") is matched as that address and never sent
// as SNI; a name loses the trailing dot of a fully qualified form.
struct ServerName {
    std::string name;  // SNI and the name to verify; empty for an address
    unsigned char address[16] = {};
    std::size_t address_len = 0;  // 4 or 16 for an address, else 0
};
ServerName server_name_of(const std::string& host);

// "Unknown error" or the system's description of an errno value, safe on
// any thread.
const char* system_reason(int error);

}  // namespace synods::http
