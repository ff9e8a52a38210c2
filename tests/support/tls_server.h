// A TLS fake server on 127.0.0.1 and the certificates it shows, made with the
// OpenSSL API. It ends TLS and relays the plain bytes to a FakeServer, so the
// fake NAS's scripts and records serve HTTPS unchanged; or it misbehaves in
// the handshake on request.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct ContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// A key and its certificate.
struct Identity {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertFree> cert;
};

struct CertSpec {
    std::vector<std::string> names;    // subject alternative names: "IP:..." or "DNS:..."
    const Identity* issuer = nullptr;  // null: self-signed
    bool ca = false;
    int valid_from_days = -1;  // relative to now
    int valid_to_days = 30;
};

// An ECDSA P-256 key and a certificate for it, made as the CertSpec asks.
Identity make_identity(const CertSpec& spec);
std::string to_pem(const X509* cert);
// SHA-256 over the certificate's DER bytes, and the same as "AB:CD:...".
std::array<std::uint8_t, 32> digest_of(const X509* cert);
std::string fingerprint_of(const X509* cert);

enum class TlsBehaviour {
    Relay,             // handshake, then relay to the backend until it closes
    CloseInHandshake,  // read the client's first flight, then close
    StallInHandshake,  // read the client's first flight, then send nothing
    AnswerPlainHttp,   // a plain HTTP server: answer any bytes with a 400
    // After the handshake and the first bytes of the request (TLS 1.2):
    RenegotiateAfterRequest,    // start a new handshake, then relay
    CorruptRecordAfterRequest,  // send a record that fails to decrypt
};

// How the server's TLS is set up.
struct TlsOptions {
    int tickets = 0;          // TLS 1.3 session tickets sent after each full handshake
    bool tls12_only = false;  // offer nothing above TLS 1.2 (sessions by ticket or id)
};

class TlsServer {
  public:
    // backend_port: the plain FakeServer that Relay passes the bytes on to.
    TlsServer(const Identity& identity, int backend_port, TlsOptions options = {});
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return port_; }
    void set_behaviour(TlsBehaviour behaviour) { behaviour_ = behaviour; }
    // Whether Relay ends with a close_notify (on by default) or only a TCP close.
    void set_close_notify(bool on) { close_notify_ = on; }
    // The server name (SNI) of the last completed handshake; "" when none was sent.
    std::string last_server_name() const;
    int handshakes() const { return handshakes_; }
    // Handshakes that resumed an earlier session instead of a full one.
    int resumed() const { return resumed_; }
    // The bytes of the first record the client sent on the last connection.
    int first_record_size() const { return first_record_; }

  private:
    void serve();
    void handle(int fd);
    void relay(SSL* ssl, std::string first = "");
    bool misbehave_after_request(SSL* ssl, std::string& request);

    std::unique_ptr<SSL_CTX, ContextFree> ctx_;
    int listen_fd_ = -1;
    int port_ = 0;
    int backend_port_;
    std::atomic<TlsBehaviour> behaviour_{TlsBehaviour::Relay};
    std::atomic<bool> close_notify_{true};
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakes_{0};
    std::atomic<int> resumed_{0};
    std::atomic<int> first_record_{0};
    mutable std::mutex mu_;
    std::string server_name_;
    std::thread thread_;
};

}  // namespace fake
