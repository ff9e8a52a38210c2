// TLS over a connected socket: the process's contexts, the handshake within
// the exchange's deadlines, verification by trust store and name or by pin.
#include <arpa/inet.h>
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

#include "http_client/stream.h"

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

ContextPtr context_for(bool verify) {
    Contexts& all = contexts();
    std::lock_guard<std::mutex> lock(all.mutex);
    ContextPtr& slot = verify ? all.verified : all.unverified;
    if (!slot) slot = build_context(verify);
    return slot;
}

bool is_ip_literal(const std::string& host) {
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// OpenSSL's reason for the failure in the thread's error queue, then the
// queue emptied so that nothing of ours stays in the host's thread.
std::string take_reason(int ssl_error, int saved_errno) {
    const unsigned long code = ERR_peek_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    std::string text;
    if (reason) {
        text = reason;
    } else if (ssl_error == SSL_ERROR_SYSCALL && saved_errno != 0) {
        text = std::strerror(saved_errno);
    } else {
        text = "connection closed";
    }
    ERR_clear_error();
    return text;
}

// The server's name (SNI) and, for a verified exchange, what its certificate
// must name: an IP address is matched as one and never sent as SNI.
bool name_the_server(SSL* ssl, const std::string& host, bool verify) {
    const bool ip = is_ip_literal(host);
    if (!ip && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return false;
    if (!verify) return true;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

bool new_session(Stream& stream, const std::string& host, bool verify, Failure& failure) {
    ContextPtr ctx = context_for(verify);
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
    if (!name_the_server(stream.tls.get(), host, verify)) {
        ERR_clear_error();
        fail(failure, Fault::Memory, "Out of memory setting up TLS");
        return false;
    }
    return true;
}

void fail_handshake(SSL* ssl, const Request& rq, bool verify, int ssl_error, int saved_errno,
                    Failure& failure) {
    const std::string reason = take_reason(ssl_error, saved_errno);
    const long verified = SSL_get_verify_result(ssl);
    if (verify && verified != X509_V_OK) {
        fail(failure, Fault::Tls, "Certificate of %s not trusted: %s", rq.host,
             X509_verify_cert_error_string(verified));
    } else {
        fail(failure, Fault::Tls, "TLS handshake with %s:%d failed: %s", rq.host, rq.port,
             reason.c_str());
    }
}

// The handshake over the stream's socket, each wait bounded like any other.
bool handshake(Stream& stream, const Request& rq, bool verify, const Deadlines& d,
               Failure& failure) {
    if (!new_session(stream, bare_host(rq.host), verify, failure)) return false;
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
            fail_waiting(failure, wait, d, "waiting for the TLS handshake");
            return false;
        }
    }
}

bool leaf_fingerprint(SSL* ssl, Fingerprint& out) {
    X509* leaf = SSL_get0_peer_certificate(ssl);
    unsigned int len = 0;
    const bool ok =
        leaf && X509_digest(leaf, EVP_sha256(), out.data(), &len) == 1 && len == out.size();
    ERR_clear_error();
    return ok;
}

bool fail_without_certificate(const Request& rq, Failure& failure) {
    fail(failure, Fault::Tls, "TLS handshake with %s:%d failed: %s", rq.host, rq.port,
         "no server certificate");
    return false;
}

}  // namespace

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
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) return Io::WantRead;
    if (error == SSL_ERROR_WANT_WRITE) return Io::WantWrite;
    // A close_notify, a close without one (as most servers end), or a broken
    // stream: each ends what the peer sent, as a TCP close does, and the
    // reply's framing tells whether that was all of it.
    return Io::Closed;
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
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) return Io::WantRead;
    if (error == SSL_ERROR_WANT_WRITE) return Io::WantWrite;
    return Io::Failed;
}

bool start_tls(Stream& stream, const Request& rq, const Deadlines& d, Failure& failure) {
    const bool verify = rq.tls == TlsMode::Verified;
    if (!handshake(stream, rq, verify, d, failure)) return false;
    if (verify) return true;
    Fingerprint got{};
    if (!leaf_fingerprint(stream.tls.get(), got)) return fail_without_certificate(rq, failure);
    if (CRYPTO_memcmp(got.data(), rq.pin.data(), got.size()) == 0) return true;
    fail(failure, Fault::Tls, "Certificate fingerprint mismatch for %s:%d (got %s)", rq.host,
         rq.port, fingerprint_text(got).c_str());
    return false;
}

bool read_peer_fingerprint(Stream& stream, const Request& rq, const Deadlines& d, Fingerprint& out,
                           Failure& failure) {
    if (!handshake(stream, rq, false, d, failure)) return false;
    return leaf_fingerprint(stream.tls.get(), out) || fail_without_certificate(rq, failure);
}

std::string fingerprint_text(const Fingerprint& fingerprint) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(fingerprint.size() * 3);
    for (std::uint8_t byte : fingerprint) {
        if (!text.empty()) text.push_back(':');
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 15]);
    }
    return text;
}

void forget_tls_contexts() {
    Contexts& all = contexts();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.verified.reset();
    all.unverified.reset();
}

}  // namespace synods::http
