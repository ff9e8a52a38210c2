/*
 * Makes certificates for tests and runs a TLS server on loopback that decrypts a client's bytes
 * and passes them to a plain backend port, or breaks off in a chosen way. The constructor prepares
 * the TLS context and the listening socket, then starts one thread; serve() takes one connection
 * at a time, and handle() follows the current behaviour, ending in relay() when the bytes are to
 * go through. Settings and counters are atomics because the test and the server thread share them,
 * while the server name needs the mutex. The destructor raises stop_ and joins the thread before
 * it closes the socket.
 */
#include "support/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace fake {

namespace {

// Waits of the server itself: long enough for any client under valgrind,
// short enough that a broken test still ends.
constexpr int kWaitMs = 5000;
constexpr int kStallMs = 15000;

// Used by the certificate functions and the constructor, so it throws in the caller's thread. An
// exception that left the server thread would end the whole process.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    check(ext != nullptr, "certificate extension");
    // The certificate takes a copy, added at the end (-1), so the extension made here must still
    // be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

bool wait_readable(int fd, int millis) {
    pollfd p{fd, POLLIN, 0};
    // A hangup or an error also counts as readable; the read that follows then reports it.
    return ::poll(&p, 1, millis) > 0;
}

void send_all(int fd, const char* bytes, std::size_t len) {
    while (len > 0) {
        // send() may take only part of the bytes, hence the loop. A failure just ends it, and the
        // caller is not told.
        const ssize_t n = ::send(fd, bytes, len, MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Reads what the client sent first (its ClientHello, or a plain request).
void read_first_flight(int fd) {
    char buf[4096];
    if (wait_readable(fd, kWaitMs)) (void)::recv(fd, buf, sizeof buf, 0);
}

bool starts_with_handshake(int fd) {
    char first = 0;
    // MSG_PEEK leaves the byte in the socket, because SSL_accept() must still read the whole
    // ClientHello. 0x16 is the record type of a TLS handshake.
    return wait_readable(fd, kWaitMs) && ::recv(fd, &first, 1, MSG_PEEK) == 1 && first == 0x16;
}

// Returns a connected socket that the caller must close, or -1.
int connect_backend(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Identity make_identity(const CertSpec& spec) {
    // Each certificate gets its own serial number, since issuer and serial together identify one;
    // atomic, so threads can make them at once.
    static std::atomic<long> serial{1};
    Identity id;
    id.key.reset(EVP_EC_gen("P-256"));
    id.cert.reset(X509_new());
    check(id.key && id.cert, "key or certificate");
    X509* cert = id.cert.get();
    // The field counts from zero: 2 means X.509 version 3, the one that has extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Days from now, so the defaults -1 and 30 give a certificate valid since yesterday and for 30
    // days more. A negative valid_to_days makes one that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert), 86400L * spec.valid_from_days);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * spec.valid_to_days);
    X509_set_pubkey(cert, id.key.get());
    // "DNS:nas.test" gives "nas.test"; without a colon, npos + 1 is 0 and the name stays whole. A
    // spec that is not a CA needs at least one name, or at() throws.
    const std::string cn =
        spec.ca ? "synods test CA" : spec.names.at(0).substr(spec.names[0].find(':') + 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // A self-signed certificate is its own issuer, so its subject must be filled in before the
    // issuer name is copied from it.
    X509* issuer = spec.issuer ? spec.issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));

    X509V3_CTX ctx;
    // The context tells the extensions where to look: "hash" digests the subject's public key,
    // which is set by now, and "keyid" copies the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    add_extension(cert, &ctx, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
    add_extension(cert, &ctx, NID_key_usage,
                  spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
    if (spec.issuer) add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    if (!spec.names.empty()) {
        std::string names;
        for (const std::string& name : spec.names) names += (names.empty() ? "" : ",") + name;
        add_extension(cert, &ctx, NID_subject_alt_name, names);
    }
    EVP_PKEY* signer = spec.issuer ? spec.issuer->key.get() : id.key.get();
    // Comes last because the signature covers all the fields above. X509_sign() returns the
    // signature's size, not 1, hence the > 0.
    check(X509_sign(cert, signer, EVP_sha256()) > 0, "signing");
    return id;
}

std::string to_pem(const X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), const_cast<X509*>(cert)) == 1, "PEM");
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
    return std::string(data, static_cast<std::size_t>(len));
}

std::array<std::uint8_t, 32> digest_of(const X509* cert) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    check(X509_digest(cert, EVP_sha256(), digest.data(), &len) == 1 && len == 32, "digest");
    return digest;
}

std::string fingerprint_of(const X509* cert) {
    std::string text;
    // Two hex digits and the terminator fit. The 32 digest bytes become 64 digits and 31 colons,
    // 95 characters.
    char pair[4];
    for (std::uint8_t byte : digest_of(cert)) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += (text.empty() ? "" : ":") + std::string(pair);
    }
    return text;
}

TlsServer::TlsServer(const Identity& identity, int backend_port, TlsOptions options)
    : backend_port_(backend_port) {
    // The server writes through OpenSSL's socket BIO, which a client's close
    // would answer with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    check(ctx_ != nullptr, "server context");
    // The context takes its own references to the certificate and key, so the Identity may be
    // destroyed before the server.
    check(SSL_CTX_use_certificate(ctx_.get(), identity.cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(ctx_.get(), identity.key.get()) == 1,
          "server identity");
    SSL_CTX_set_num_tickets(ctx_.get(), static_cast<std::size_t>(options.tickets));
    if (options.tls12_only) SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_2_VERSION);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listen_fd_ >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port was left at 0, so the kernel picks a free one and getsockname() reads it back.
    // Listening starts before the constructor returns, so a client can connect at once.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listen_fd_);
        // The destructor doesn't run when a constructor throws, which is why the socket is closed
        // by hand first.
        throw std::runtime_error("bind/listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, since serve() uses the context and the listening socket from its first moment.
    thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
    stop_ = true;
    // An idle server sees stop_ within about 20 ms; a connection in progress is finished first,
    // which its own time limits bound.
    thread_.join();
    ::close(listen_fd_);
}

std::string TlsServer::last_server_name() const {
    std::lock_guard<std::mutex> lock(mu_);
    return server_name_;
}

void TlsServer::serve() {
    while (!stop_) {
        if (!wait_readable(listen_fd_, 20)) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Bounds every blocking read and write of the server's own OpenSSL.
        timeval bound{kWaitMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        handle(fd);
        ::close(fd);
        // OpenSSL's error queue belongs to the thread, and a leftover entry could make
        // SSL_get_error() misjudge the next connection.
        ERR_clear_error();
    }
}

void TlsServer::handle(int fd) {
    switch (behaviour_.load()) {
        case TlsBehaviour::CloseInHandshake: read_first_flight(fd); return;
        case TlsBehaviour::StallInHandshake: {
            read_first_flight(fd);
            // Holds the connection until the client gives up (or the test ends).
            char byte;
            // Each round counts as 20 ms, so at most 750 rounds. Bytes that still arrive are
            // thrown away; a recv() of 0 or less means that the client has gone.
            for (int waited = 0; waited < kStallMs && !stop_; waited += 20) {
                if (wait_readable(fd, 20) && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return;
            }
            return;
        }
        case TlsBehaviour::AnswerPlainHttp: {
            // Read before answering: closing a TCP socket with unread bytes sends a reset, which
            // can cost the client the reply.
            read_first_flight(fd);
            const std::string reply =
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send_all(fd, reply.data(), reply.size());
            return;
        }
        case TlsBehaviour::Relay:
        case TlsBehaviour::RenegotiateAfterRequest:
        case TlsBehaviour::CorruptRecordAfterRequest: break;
    }
    if (!starts_with_handshake(fd)) {
        // OpenSSL closes silently on a plain HTTP request; other TLS stacks
        // answer with an alert, which is what a client has to recognise.
        static const char kAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x0a};
        send_all(fd, kAlert, sizeof kAlert);
        return;
    }
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), SSL_free);
    // Only a completed handshake gets past here, so a client that refuses the certificate during
    // it is not counted.
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
    ++handshakes_;
    if (SSL_session_reused(ssl.get()) == 1) ++resumed_;
    {
        // The name belongs to the SSL object, so it is copied. The inner block drops the lock
        // before the relay starts; otherwise last_server_name() would block for as long as the
        // connection lasts.
        const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
        std::lock_guard<std::mutex> lock(mu_);
        server_name_ = name ? name : "";
    }
    std::string request;
    if (!misbehave_after_request(ssl.get(), request)) return;
    relay(ssl.get(), request);
    if (close_notify_) SSL_shutdown(ssl.get());
}

// The behaviours that act once the request began; false when the connection
// is done with. The request bytes read here go on to the backend.
bool TlsServer::misbehave_after_request(SSL* ssl, std::string& request) {
    const TlsBehaviour behaviour = behaviour_.load();
    if (behaviour != TlsBehaviour::RenegotiateAfterRequest &&
        behaviour != TlsBehaviour::CorruptRecordAfterRequest)
        return true;
    char buf[16384];
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    first_record_ = n;
    request.assign(buf, static_cast<std::size_t>(n));
    if (behaviour == TlsBehaviour::CorruptRecordAfterRequest) {
        // An application data record whose bytes no key made.
        static const char kBogus[] = {0x17, 0x03, 0x03, 0x00, 0x1f, 1,  2,  3,  4,  5,  6,  7,
                                      8,    9,    10,   11,   12,   13, 14, 15, 16, 17, 18, 19,
                                      20,   21,   22,   23,   24,   25, 26, 27, 28, 29, 30, 31};
        // Written straight to the socket, past the SSL object, so it goes out unencrypted. The
        // wait that follows gives the client time to react before the close.
        send_all(SSL_get_fd(ssl), kBogus, sizeof kBogus);
        read_first_flight(SSL_get_fd(ssl));
        return false;
    }
    // A client that refuses answers with an alert, and this server gives up;
    // one that goes along finishes the new handshake inside SSL_peek.
    if (SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1) return false;
    const int fd = SSL_get_fd(ssl);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // With the socket non-blocking, SSL_peek() handles what has arrived and returns, and each wait
    // is left to poll(). Peeking leaves request bytes in place for relay().
    while (SSL_renegotiate_pending(ssl) == 1 && wait_readable(fd, kWaitMs)) {
        char byte;
        const int rc = SSL_peek(ssl, &byte, 1);
        if (rc <= 0 && SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) break;
    }
    ::fcntl(fd, F_SETFL, flags);
    // The socket is blocking again by now, as relay() needs: it takes any SSL_read() result of 0
    // or less for the client's end.
    return SSL_renegotiate_pending(ssl) != 1;
}

// Client bytes go to the backend (connected on the first of them, so a client
// that stops after the handshake never reaches it); backend bytes come back
// until the backend closes.
void TlsServer::relay(SSL* ssl, std::string first) {
    const int client = SSL_get_fd(ssl);
    int backend = -1;
    bool client_open = true;
    // False when the request was begun elsewhere, as first_record_ is then already set and must
    // not be overwritten.
    bool first_read = first.empty();
    char buf[16384];
    if (!first.empty()) {
        backend = connect_backend(backend_port_);
        if (backend < 0) return;
        send_all(backend, first.data(), first.size());
    }
    for (;;) {
        // poll() skips negative descriptors and leaves their revents at 0, so a client that has
        // finished drops out of the wait.
        pollfd fds[2] = {{client_open ? client : -1, POLLIN, 0}, {backend, POLLIN, 0}};
        // Bytes that OpenSSL has already decrypted don't make the socket readable, so poll() could
        // sleep while they wait. When there are some it is skipped, and the zeroed revents keep
        // the backend branch out of this round.
        const bool pending = client_open && SSL_pending(ssl) > 0;
        if (!pending && ::poll(fds, backend >= 0 ? 2 : 1, kWaitMs) <= 0) break;
        if (pending || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                if (backend < 0) return;
                ::shutdown(backend, SHUT_WR);
                // Only the sending side towards the backend was shut: it sees the end of the
                // request and can still deliver its reply.
                client_open = false;
            } else {
                // One SSL_read gives at most one record's bytes.
                if (first_read) first_record_ = n;
                first_read = false;
                if (backend < 0) backend = connect_backend(backend_port_);
                if (backend < 0) return;
                send_all(backend, buf, static_cast<std::size_t>(n));
            }
        }
        if (backend >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(backend, buf, sizeof buf, 0);
            // The backend's close is the normal end of the relay; kWaitMs of silence on both sides
            // ends it as well.
            if (n <= 0) break;
            if (SSL_write(ssl, buf, static_cast<int>(n)) <= 0) break;
        }
    }
    // Only the backend socket is closed here; the SSL object belongs to handle() and the client's
    // socket to serve().
    if (backend >= 0) ::close(backend);
}

}  // namespace fake
