// The transport every exchange goes through: a request value in, a reply
// value or a failure with its kind out. Every wait of an exchange runs
// against deadlines computed once, and a reply is bounded in size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http_client/buffer.h"

namespace synods::http {

constexpr int kDefaultTimeout = 10;
constexpr int kDefaultDeadline = 300;
constexpr std::uint64_t kDefaultReplyLimit = 256ull * 1024 * 1024;
constexpr int kMaxPort = 65535;
// Connections a thread keeps open at most.
constexpr std::size_t kMaxKept = 8;
// The owner of exchanges that belong to no session (the exported http_
// functions): none of a session's kept connections is theirs to close.
constexpr std::uint64_t kNoOwner = UINT64_MAX;

enum class TlsMode {
    Plain = 0,
    Verified = 1,  // chain against the system's trust store, and the host's name
    Pinned = 2,    // the leaf's fingerprint, nothing else
};

// SHA-256 over a certificate's DER bytes.
using Fingerprint = std::array<std::uint8_t, 32>;

// The trust store of one session's verified exchanges: the system's (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR) as they were when it was
// loaded, whatever the environment or other sessions do later. Built at
// once; when that fails, on the first exchange that needs it.
struct TrustStore;
std::shared_ptr<TrustStore> load_trust_store();

// Takes a reply's body as its bytes arrive (chunked coding undone), in
// place of Reply::body holding it whole. Neither function may throw.
struct BodySink {
    // Called once the reply's final head is read, before any byte of its
    // body, and again for the reply of a request sent once more: true takes
    // this reply's body; false leaves it whole in Reply::body. status is 0
    // for a reply that is not HTTP/1.x; length is the Content-Length, or 0
    // when the framing gives none.
    bool (*begin)(void* context, int status, std::uint64_t length);
    // The body's next bytes, in order.
    void (*take)(void* context, const char* bytes, std::size_t len);
    void* context;
};

struct Request {
    const char* method = "GET";
    const char* host = nullptr;  // a name, an IPv4 address, or an IPv6 literal with or without []
    int port = 0;
    const char* path = "/";
    const char* cookie = nullptr;  // no Cookie line when null
    const char* content_type = nullptr;
    const char* body = nullptr;
    std::size_t body_len = 0;
    int timeout_sec = kDefaultTimeout;    // each wait
    int deadline_sec = kDefaultDeadline;  // the whole exchange
    std::uint64_t reply_limit = kDefaultReplyLimit;
    TlsMode tls = TlsMode::Plain;
    Fingerprint pin{};  // for TlsMode::Pinned
    // For TlsMode::Verified; null: the process's own, read on first use
    // (and again after forget_tls_contexts()).
    TrustStore* trust = nullptr;
    // A plain exchange whose reply starts as TLS records fails at once,
    // naming the likely mistake, instead of reading the records as a reply.
    bool refuse_tls_reply = false;
    // Keep the connection for the thread's next exchange with the same
    // server, owner and epoch, and send "Connection: keep-alive".
    bool keep_alive = false;
    // Not idempotent (it adds tasks): sent on a new connection that is
    // closed after its reply, never on a kept one and never sent twice,
    // since a connection lost under it leaves no telling whether the server
    // acted (RFC 9110, 9.2.2). The thread's kept connection stays kept.
    bool once = false;
    // The session the exchange belongs to. Kept connections and TLS
    // sessions serve only their owner.
    std::uint64_t owner = 0;
    // A kept connection (or TLS session) of the owner's other epochs is
    // closed (or dropped), not reused: whoever changes the session or the
    // transport moves to a new epoch.
    std::uint64_t epoch = 0;
    // Where the body goes as it arrives; null: Reply::body holds it.
    const BodySink* sink = nullptr;
};

struct Reply {
    int status = 0;  // 0 when the reply is not HTTP/1.x
    std::string reason;
    std::string headers;          // status line and header lines
    Buffer body;                  // chunked coding undone; empty when streamed
    bool streamed = false;        // the body went to the request's sink
    std::uint64_t body_size = 0;  // the body's bytes, held or streamed
};

// What went wrong with an exchange, for callers that act on the kind.
enum class Fault {
    None,
    Argument,  // the request itself was refused before anything was sent
    Resolve,
    Connect,
    Send,
    Receive,   // the connection failed or ended before a reply began
    Timeout,   // a wait, or the whole exchange, ran out of time
    CutShort,  // the reply ended before its framing said it would
    TooLarge,  // the reply passed the reply limit
    NotHttp,   // the bytes are not a reply we can read
    Memory,
    Tls,  // handshake, verification or pinning
};

struct Failure {
    Fault fault = Fault::None;
    std::string message;  // control bytes already escaped
    // A handshake failed in a way that may be memory running out inside
    // OpenSSL as well as the server's doing: one more handshake tells.
    bool unclear = false;
};

// One exchange. True with the reply filled, or false with the failure filled.
bool perform(const Request& request, Reply& reply, Failure& failure);

// Connects with TLS, verifying nothing, and reads the fingerprint of the
// server's leaf certificate. Uses the request's host, port and waits only.
bool fetch_fingerprint(const Request& request, Fingerprint& out, Failure& failure);

// "AB:CD:...": 32 upper-case hex pairs joined by colons.
std::string fingerprint_text(const Fingerprint& fingerprint);

// Drops the process's own TLS contexts (never a session's TrustStore), so
// the next exchange builds them again from the trust store as it is then. A TLS session resumed
// afterwards is checked against the new trust store.
void forget_tls_contexts();

// Says whether a kept connection of (owner, epoch) may still serve; called
// on the thread that kept it, before each of its exchanges.
using KeptCheck = bool (*)(std::uint64_t owner, std::uint64_t epoch);
// Set once by whoever owns the sessions; null: every epoch is current.
void set_kept_check(KeptCheck check);
// Closes the calling thread's kept connections of that owner at once.
void close_kept(std::uint64_t owner);
// Closes the calling thread's kept connections that the check calls stale,
// as every exchange does before it starts.
void close_stale_kept();

// Drops the TLS sessions kept for resuming the owner's connections (every
// thread's), so the next connection makes a full handshake.
void forget_tls_sessions(std::uint64_t owner);

// The request head: request line, Host, User-Agent, Connection, then Cookie,
// Content-Type and Content-Length where present, and the blank line.
std::string build_request_head(const Request& request);

// The bytes build_request_head() gives for this request, counted by the
// same writer, without building it.
std::size_t request_head_size(const Request& request);

// A CR or LF in any text of the head would let it add header lines.
bool head_text_is_safe(const Request& request);

}  // namespace synods::http
