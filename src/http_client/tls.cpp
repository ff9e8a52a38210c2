// TLS over a connected socket: the process's contexts, the handshake within
// the exchange's deadlines, verification by trust store and name or by pin.
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "http_client/stream.h"
#include "http_client/text_escape.h"
#include "http_client/tls_resumption.h"

namespace synods::http {

void TlsFree::operator()(ssl_st* ssl) const {
    SSL_free(ssl);
}

namespace {

// The socket of a BIO is kept as its value, so a stream may move.
int bio_fd(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE in the
// host when the peer has closed; ours sends with MSG_NOSIGNAL and never
// blocks, like the plain stream.
int bio_write(BIO* bio, const char* bytes, int len) {
    BIO_clear_retry_flags(bio);
    const ssize_t n =
        ::send(bio_fd(bio), bytes, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
    return -1;
}

int bio_read(BIO* bio, char* out, int len) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(bio_fd(bio), out, static_cast<std::size_t>(len), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        // Lets OpenSSL tell a close from an error (BIO_CTRL_EOF).
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
    return -1;
}

long bio_ctrl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_EOF: return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
        default: return 0;
    }
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* make_socket_method() {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "synods socket");
    if (!method) return nullptr;
    if (BIO_meth_set_write(method, bio_write) != 1 || BIO_meth_set_read(method, bio_read) != 1 ||
        BIO_meth_set_ctrl(method, bio_ctrl) != 1 || BIO_meth_set_create(method, bio_create) != 1) {
        BIO_meth_free(method);
        return nullptr;
    }
    return method;
}

// Made once, kept for the life of the process (connections may use it on
// any thread until the end).
const BIO_METHOD* socket_method() {
    static BIO_METHOD* const method = make_socket_method();
    return method;
}

using ContextPtr = std::shared_ptr<SSL_CTX>;

ContextPtr build_context(bool verify) {
    ContextPtr ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return nullptr;
    // A renegotiation could show another certificate after the one checked.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
    // Sessions (TLS 1.2) and tickets (TLS 1.3) come to on_new_session, which
    // keeps them per server and owner; OpenSSL's own store is not used.
    SSL_CTX_set_session_cache_mode(ctx.get(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx.get(), on_new_session);
    // Whole records in as few reads as the socket allows; a kept connection
    // with bytes left in the TLS layer is not reused (tls_has_pending).
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (verify) {
        // OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply.
        if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return nullptr;
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    }
    return ctx;
}

// One context for verified exchanges and one for those that check only the
// pin (or nothing), each built on first use. A connection holds a reference
// to its context, so dropping one never disturbs a running exchange.
struct Contexts {
    std::mutex mutex;
    ContextPtr verified;
    ContextPtr unverified;
};

// Never destroyed: OpenSSL's own cleanup at exit may run before this file's
// static destructors, and a context freed after it would touch freed memory.
Contexts& contexts() {
    static Contexts* const all = new Contexts;
    return *all;
}

}  // namespace

struct TrustStore {
    std::mutex mutex;
    ContextPtr verified;
};

namespace {

ContextPtr context_for(const Request& rq, bool verify) {
    if (verify && rq.trust) {
        TrustStore& store = *rq.trust;
        std::lock_guard<std::mutex> lock(store.mutex);
        if (!store.verified) store.verified = build_context(true);
        return store.verified;
    }
    Contexts& all = contexts();
    std::lock_guard<std::mutex> lock(all.mutex);
    ContextPtr& slot = verify ? all.verified : all.unverified;
    if (!slot) slot = build_context(verify);
    return slot;
}

// OpenSSL's reason for a failure, and whether memory ran out on the way
// (anywhere in the queue: the first entry may be a later step's own).
struct Reason {
    std::string text;
    bool out_of_memory = false;
    bool unclear = false;  // see Failure::unclear
};

// Steps whose allocation failures OpenSSL reports as nothing but the step's
// failure, which the server's bytes can cause too (a key it cannot read, a
// signature that does not check, a failed key exchange).
bool is_unclear_failure(unsigned long code) {
    const int reason = ERR_GET_REASON(code);
    return reason == ERR_GET_REASON(ERR_R_EVP_LIB) || reason == ERR_GET_REASON(ERR_R_EC_LIB) ||
           (ERR_GET_LIB(code) == ERR_LIB_SSL &&
            (reason == SSL_R_UNABLE_TO_FIND_PUBLIC_KEY_PARAMETERS ||
             reason == SSL_R_BAD_SIGNATURE));
}

// OpenSSL names only some of its allocation failures as such; others only
// by the local step that could not go on (a BIO that failed to start, a
// digest or cipher that could not be set up or copied, an "internal
// error"). None of these depends on what the server sent.
bool is_local_failure(unsigned long code) {
    const int reason = ERR_GET_REASON(code);
    if (reason == ERR_GET_REASON(ERR_R_MALLOC_FAILURE) ||
        reason == ERR_GET_REASON(ERR_R_INTERNAL_ERROR) || reason == ERR_GET_REASON(ERR_R_INIT_FAIL))
        return true;
    return ERR_GET_LIB(code) == ERR_LIB_EVP &&
           (reason == EVP_R_INITIALIZATION_ERROR || reason == EVP_R_NOT_ABLE_TO_COPY_CTX);
}

// Reads the thread's error queue and empties it, so that nothing of ours
// stays in the host's thread.
Reason take_reason(int ssl_error, int saved_errno) {
    const unsigned long code = ERR_peek_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    Reason out;
    if (reason) {
        out.text = reason;
    } else if (ssl_error == SSL_ERROR_SYSCALL && saved_errno != 0) {
        out.text = system_reason(saved_errno);
    } else {
        out.text = "connection closed";
    }
    for (unsigned long c = ERR_get_error(); c != 0; c = ERR_get_error()) {
        if (is_local_failure(c)) out.out_of_memory = true;
        if (is_unclear_failure(c)) out.unclear = true;
    }
    return out;
}

// The server's name (SNI) and, for a verified exchange, what its certificate
// must name: an address is matched as one and never sent as SNI.
bool name_the_server(SSL* ssl, const ServerName& server, bool verify) {
    const bool address = server.address_len != 0;
    // SSL_set_tlsext_host_name is a macro whose C cast drops the name's const.
    if (!address && !server.name.empty() &&
        SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(server.name.c_str())) != 1)
        return false;
    if (!verify) return true;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return address
               ? X509_VERIFY_PARAM_set1_ip(param, server.address, server.address_len) == 1
               : X509_VERIFY_PARAM_set1_host(param, server.name.c_str(), server.name.size()) == 1;
}

// A resumed handshake shows no certificate: the chain from the session's
// first handshake is checked once more, against the trust store and name
// of now, as a full handshake would check it.
long recheck_resumed_chain(SSL* ssl) {
    X509* leaf = SSL_get0_peer_certificate(ssl);
    if (!leaf) return X509_V_ERR_UNSPECIFIED;
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
    long result = X509_V_ERR_OUT_OF_MEM;
    if (check && X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)),
                                     leaf, SSL_get_peer_cert_chain(ssl)) == 1) {
        X509_STORE_CTX_set_default(check.get(), "ssl_server");
        X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(check.get()), SSL_get0_param(ssl));
        const int ok = X509_verify_cert(check.get());
        result = X509_STORE_CTX_get_error(check.get());
        if (ok != 1 && result == X509_V_OK) result = X509_V_ERR_UNSPECIFIED;
    }
    ERR_clear_error();
    return result;
}

// Makes the stream's SSL object on its socket. resumable: the connection may
// resume, and leave, a session kept for its request's key (never for a
// fingerprint fetch, which checks nothing).
bool make_ssl(Stream& stream, const Request& rq, bool verify, bool resumable, Failure& failure) {
    ContextPtr ctx = context_for(rq, verify);
    const BIO_METHOD* method = socket_method();
    if (ctx && method) stream.tls.reset(SSL_new(ctx.get()));
    BIO* bio = stream.tls ? BIO_new(method) : nullptr;
    if (!bio) {
        ERR_clear_error();
        stream.tls.reset();
        fail(failure, Fault::Memory, "Out of memory setting up TLS");
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(stream.socket.fd)));
    SSL_set_bio(stream.tls.get(), bio, bio);
    if (!name_the_server(stream.tls.get(), server_name_of(bare_host(rq.host)), verify) ||
        (resumable && !prepare_resumption(stream.tls.get(), rq))) {
        ERR_clear_error();
        fail(failure, Fault::Memory, "Out of memory setting up TLS");
        return false;
    }
    return true;
}

// A chain the check could not finish for lack of memory is no verdict on
// the certificate.
void fail_untrusted(const Request& rq, long verified, Failure& failure) {
    if (verified == X509_V_ERR_OUT_OF_MEM) return fail_tls_out_of_memory(rq, failure);
    fail(failure, Fault::Tls, "Certificate of %s not trusted: %s", rq.host,
         X509_verify_cert_error_string(verified));
}

void fail_handshake(SSL* ssl, const Request& rq, bool verify, int ssl_error, int saved_errno,
                    Failure& failure) {
    const Reason reason = take_reason(ssl_error, saved_errno);
    const long verified = SSL_get_verify_result(ssl);
    if (reason.out_of_memory) {
        fail_tls_out_of_memory(rq, failure);
    } else if (verify && verified != X509_V_OK) {
        fail_untrusted(rq, verified, failure);
    } else {
        fail(failure, Fault::Tls, "TLS handshake with %s:%d failed: %s", rq.host, rq.port,
             reason.text.c_str());
        failure.unclear = reason.unclear;
    }
}

// The handshake over the stream's socket, each wait bounded like any other.
bool handshake(Stream& stream, const Request& rq, bool verify, bool resumable, const Deadlines& d,
               Failure& failure) {
    if (!make_ssl(stream, rq, verify, resumable, failure)) return false;
    SSL* ssl = stream.tls.get();
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int rc = SSL_connect(ssl);
        if (rc == 1) return true;
        const int error = SSL_get_error(ssl, rc);
        const int saved_errno = errno;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            fail_handshake(ssl, rq, verify, error, saved_errno, failure);
            return false;
        }
        const Wait wait =
            wait_for(stream.socket.fd, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, d);
        if (wait == Wait::TimedOut || wait == Wait::PastDeadline) {
            fail(failure, Fault::Timeout, "TLS handshake with %s:%d not complete after %d seconds",
                 rq.host, rq.port, wait == Wait::PastDeadline ? d.deadline_sec : d.timeout_sec);
            return false;
        }
    }
}

// The SHA-256 of the server's leaf; false with the failure filled when
// there is none, or when the digest of the one there could not be made
// (which only memory running out does).
bool leaf_fingerprint(SSL* ssl, const Request& rq, Fingerprint& out, Failure& failure) {
    X509* leaf = SSL_get0_peer_certificate(ssl);
    unsigned int len = 0;
    const bool ok =
        leaf && X509_digest(leaf, EVP_sha256(), out.data(), &len) == 1 && len == out.size();
    ERR_clear_error();
    if (ok) return true;
    if (leaf) {
        fail_tls_out_of_memory(rq, failure);
    } else {
        fail(failure, Fault::Tls, "TLS handshake with %s:%d failed: %s", rq.host, rq.port,
             "no server certificate");
    }
    return false;
}

}  // namespace

void fail_tls_out_of_memory(const Request& rq, Failure& failure) {
    fail(failure, Fault::Memory, "Out of memory in TLS with %s:%d", rq.host, rq.port);
}

bool tls_has_pending(const Stream& stream) {
    return SSL_has_pending(stream.tls.get()) == 1;
}

Io tls_read(Stream& stream, char* at, std::size_t want, std::size_t& got) {
    SSL* ssl = stream.tls.get();
    ERR_clear_error();
    const int n = SSL_read(ssl, at, static_cast<int>(std::min<std::size_t>(want, INT_MAX)));
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return Io::Done;
    }
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return error == SSL_ERROR_WANT_READ ? Io::WantRead : Io::WantWrite;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return Io::Closed;
    }
    // A TCP close or reset without close_notify (as many servers end) ends
    // the stream too; only the reply's framing can tell whether that was all.
    const unsigned long code = ERR_peek_error();
    if (error == SSL_ERROR_SYSCALL ||
        (ERR_GET_LIB(code) == ERR_LIB_SSL &&
         ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        ERR_clear_error();
        return Io::Truncated;
    }
    // A bad record, a fatal alert: the stream cannot be trusted any more,
    // nor its session.
    const Reason reason = take_reason(error, 0);
    stream.broken = reason.text;
    // After the handshake every record is authenticated before anything
    // works on its bytes: a step that fails without a reason of its own
    // (a ticket that could not be kept) failed here, not at the server.
    stream.out_of_memory = reason.out_of_memory || reason.unclear;
    forget_resumption(ssl);
    return Io::Broken;
}

Io tls_write(Stream& stream, const void* bytes, std::size_t len, std::size_t& wrote) {
    SSL* ssl = stream.tls.get();
    ERR_clear_error();
    const int n = SSL_write(ssl, bytes, static_cast<int>(std::min<std::size_t>(len, INT_MAX)));
    if (n > 0) {
        wrote = static_cast<std::size_t>(n);
        return Io::Done;
    }
    const int error = SSL_get_error(ssl, n);
    const Reason reason = take_reason(error, 0);
    if (error == SSL_ERROR_WANT_READ) return Io::WantRead;
    if (error == SSL_ERROR_WANT_WRITE) return Io::WantWrite;
    stream.broken = reason.text;
    stream.out_of_memory = reason.out_of_memory;
    return Io::Failed;
}

bool start_tls(Stream& stream, const Request& rq, const Deadlines& d, Failure& failure) {
    const bool verify = rq.tls == TlsMode::Verified;
    if (!handshake(stream, rq, verify, true, d, failure)) return false;
    SSL* ssl = stream.tls.get();
    if (verify) {
        const long verified = SSL_session_reused(ssl) == 1 ? recheck_resumed_chain(ssl) : X509_V_OK;
        if (verified != X509_V_OK) {
            fail_untrusted(rq, verified, failure);
            return false;
        }
        allow_resumption(ssl);
        return true;
    }
    // A resumed session holds the certificate of its first handshake: the
    // pin is compared with it all the same.
    Fingerprint got{};
    if (!leaf_fingerprint(ssl, rq, got, failure)) return false;
    if (CRYPTO_memcmp(got.data(), rq.pin.data(), got.size()) == 0) {
        allow_resumption(ssl);
        return true;
    }
    fail(failure, Fault::Tls, "Certificate fingerprint mismatch for %s:%d (got %s)", rq.host,
         rq.port, fingerprint_text(got).c_str());
    return false;
}

bool read_peer_fingerprint(Stream& stream, const Request& rq, const Deadlines& d, Fingerprint& out,
                           Failure& failure) {
    if (!handshake(stream, rq, false, false, d, failure)) return false;
    return leaf_fingerprint(stream.tls.get(), rq, out, failure);
}

ServerName server_name_of(const std::string& host) {
    ServerName out;
    // The resolver's own reading: what it takes as an address is one.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        const sockaddr* sa = found->ai_addr;
        if (sa->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
            std::memcpy(out.address, &v4->sin_addr, 4);
            out.address_len = 4;
        } else if (sa->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
            std::memcpy(out.address, &v6->sin6_addr, 16);
            out.address_len = 16;
        }
    }
    if (found) ::freeaddrinfo(found);
    if (out.address_len != 0) return out;
    // "nas.example.org." is the same name as "nas.example.org"; certificates
    // and SNI carry the second.
    out.name = host;
    if (!out.name.empty() && out.name.back() == '.') out.name.pop_back();
    return out;
}

std::string fingerprint_text(const Fingerprint& fingerprint) {
    std::string text;
    text.reserve(fingerprint.size() * 3);
    for (std::uint8_t byte : fingerprint) {
        if (!text.empty()) text.push_back(':');
        text.push_back(kHexDigits[byte >> 4]);
        text.push_back(kHexDigits[byte & 15]);
    }
    return text;
}

std::shared_ptr<TrustStore> load_trust_store() {
    auto store = std::make_shared<TrustStore>();
    store->verified = build_context(true);
    ERR_clear_error();
    return store;
}

void forget_tls_contexts() {
    Contexts& all = contexts();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.verified.reset();
    all.unverified.reset();
}

}  // namespace synods::http
