// A server on 127.0.0.1 (port 0) that answers every request with prepared bytes, chosen by a
// text the request contains. It keeps a connection open while the client asks for that
// (HTTP/1.1 without "Connection: close"), serves connections concurrently from a pool of
// threads, and speaks TLS with a generated certificate when asked.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct Route {
    std::string needle;  // found anywhere in the request head or body
    std::string body;    // the JSON reply
};

struct ServerOptions {
    bool tls = false;
    bool chunked = false;  // chunked coding instead of Content-Length
    int workers = 32;      // connections served at once
};

class CannedServer {
  public:
    // The first route whose needle the request holds answers it; the last one answers
    // everything else.
    CannedServer(std::vector<Route> routes, ServerOptions options = {});
    ~CannedServer();
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    int port() const { return port_; }
    // SHA-256 of the certificate, "AB:CD:..."; empty without TLS.
    const std::string& fingerprint() const { return fingerprint_; }

    // TLS handshakes completed so far, and how many of them resumed an earlier session
    // (a ticket or a session id) instead of a full handshake.
    struct Handshakes {
        long total = 0;
        long resumed = 0;
    };
    Handshakes handshakes() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::string fingerprint_;
};

}  // namespace bench
