/*
 * The constructor turns each route into two complete HTTP replies, sets up TLS if wanted, opens
 * the listener and starts the workers. A worker accepts a connection in work() and stays with it
 * in serve(), which reads a request, picks a route and writes the stored bytes until either side
 * ends the connection. Plain and TLS connections share that loop through Stream. Routes and the
 * TLS context do not change once the workers run, so they are read without a lock. The destructor
 * raises stopping, shuts the sockets down and joins the workers.
 */
#include "support/canned_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/socket_util.h"
#include "tls_cert.h"

namespace bench {

namespace {

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kReadSize = 64 * 1024;

std::string reply_bytes(const std::string& body, bool chunked, bool close) {
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    if (!chunked) {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return out;
    }
    out += "Transfer-Encoding: chunked\r\n\r\n";
    char size_line[32];
    // The last chunk holds what is left: a body of 40,000 bytes goes out as chunks of 4000, 4000
    // and 1c40 in hex. An empty body gets the closing zero chunk alone.
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
        const std::size_t len = std::min(kChunk, body.size() - at);
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", len);
        out += size_line;
        out.append(body, at, len);
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The Content-Length of a request head in lower case, 0 when it has none.
std::size_t content_length(const std::string& head) {
    const std::size_t at = head.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    // 17 is the length of the searched text including its line break; strtoull skips the space
    // that follows and stops at the end of the digits.
    return std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

// Both replies are built in advance, so answering a request costs a search and a write, with no
// formatting in the measured time.
struct Prepared {
    std::string needle;
    std::string keep;
    std::string close;
};

using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// One accepted connection, plain or TLS.
class Stream {
  public:
    // Takes ownership of ssl, which may be null for a plain connection, but not of fd, which
    // belongs to the caller.
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl, &SSL_free) {}
    bool handshake() { return !ssl_ || SSL_accept(ssl_.get()) == 1; }
    bool resumed() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }
    long read(char* into, std::size_t len) {
        if (!ssl_) return recv(fd_, into, len, 0);
        std::size_t got = 0;
        // End of stream and errors both give -1 here, and recv gives 0 or -1, so callers stop on
        // anything that is not positive.
        return SSL_read_ex(ssl_.get(), into, len, &got) == 1 ? static_cast<long>(got) : -1;
    }
    bool write(const std::string& bytes) {
        if (!ssl_) return send_all(fd_, bytes.data(), bytes.size());
        std::size_t done = 0;
        while (done < bytes.size()) {
            std::size_t wrote = 0;
            if (SSL_write_ex(ssl_.get(), bytes.data() + done, bytes.size() - done, &wrote) != 1)
                return false;
            done += wrote;
        }
        return true;
    }
    void finish() {
        // Sends the TLS closing alert without waiting for the client's.
        if (ssl_) SSL_shutdown(ssl_.get());
    }

  private:
    int fd_;
    SslPtr ssl_;
};

}  // namespace

struct CannedServer::Impl {
    std::vector<Prepared> routes;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls{nullptr, &SSL_CTX_free};
    Fd listener;
    std::atomic<bool> stopping{false};
    std::atomic<long> handshakes{0};
    std::atomic<long> resumed{0};
    // Atomics cannot be moved, so the vector gets its final size in the constructor and must not
    // grow.
    std::vector<std::atomic<int>> serving;  // each worker's connection, -1 when none
    std::vector<std::thread> workers;

    explicit Impl(int count) : serving(static_cast<std::size_t>(count)) {
        // 0 is a valid descriptor, so an idle worker needs -1.
        for (auto& fd : serving) fd = -1;
    }

    const Prepared& route_for(const std::string& request) const {
        for (const Prepared& route : routes) {
            if (request.find(route.needle) != std::string::npos) return route;
        }
        // Relies on at least one route, which the CannedServer constructor checks before it starts
        // any worker.
        return routes.back();
    }

    void work(std::size_t index) {
        while (!stopping) {
            const int fd = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // These errors concern one call or one connection, so the worker goes on. Any
                // other, such as the one after the destructor shuts the listener down, ends it.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            Fd conn(fd);
            set_nodelay(fd);
            // The descriptor is published before stopping is read again, while the destructor sets
            // stopping before it reads serving. Whichever comes first, either this worker skips
            // serve() or the destructor sees the connection and shuts it down.
            serving[index] = fd;
            if (!stopping) serve(fd);
            serving[index] = -1;
        }
    }

    void serve(int fd) {
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(tls.get());
            if (!ssl) return;
            SSL_set_fd(ssl, fd);
        }
        Stream stream(fd, ssl);
        if (!stream.handshake()) return;
        if (ssl) {
            ++handshakes;
            if (stream.resumed()) ++resumed;
        }
        // Lives across requests: bytes read past the end of one request stay here as the start of
        // the next.
        std::string in;
        char buf[kReadSize];
        for (;;) {
            std::size_t head_end;
            while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
                const long n = stream.read(buf, sizeof buf);
                if (n <= 0) return;
                in.append(buf, static_cast<std::size_t>(n));
            }
            // The extra 2 keeps the line break of the last header line, so the searches that end
            // in one also match when the request line stands alone.
            const std::string head = lower(in.substr(0, head_end + 2));
            // With the blank line found at 100 and a Content-Length of 20, the request takes 100 +
            // 4 + 20 = 124 bytes.
            const std::size_t total = head_end + 4 + content_length(head);
            while (in.size() < total) {
                const long n = stream.read(buf, sizeof buf);
                if (n <= 0) return;
                in.append(buf, static_cast<std::size_t>(n));
            }
            // Only this request's bytes are searched, so a request waiting behind it cannot affect
            // the choice. The reference points into routes, not into the temporary string, and
            // stays valid after the erase.
            const Prepared& route = route_for(in.substr(0, total));
            in.erase(0, total);
            const bool close = head.find("\r\nconnection: close") != std::string::npos ||
                               head.find(" http/1.1\r\n") == std::string::npos;
            if (!stream.write(close ? route.close : route.keep)) return;
            if (close) {
                stream.finish();
                return;
            }
        }
    }
};

CannedServer::CannedServer(std::vector<Route> routes, ServerOptions options)
    : impl_(std::make_unique<Impl>(options.workers)) {
    if (routes.empty()) throw std::invalid_argument("a server needs a route");
    for (const Route& route : routes) {
        impl_->routes.push_back({route.needle, reply_bytes(route.body, options.chunked, false),
                                 reply_bytes(route.body, options.chunked, true)});
    }
    if (options.tls) {
        std::string problem;
        auto cert = synods_sim::make_certificate(&problem);
        if (!cert) throw std::runtime_error("certificate: " + problem);
        impl_->tls.reset(SSL_CTX_new(TLS_server_method()));
        if (!impl_->tls || SSL_CTX_use_certificate(impl_->tls.get(), cert->cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(impl_->tls.get(), cert->key.get()) != 1) {
            throw std::runtime_error("TLS context");
        }
        fingerprint_ = synods_sim::fingerprint(cert->cert.get());
    }
    // Comes after the routes and TLS are ready, since clients can connect from here on and the
    // workers read both.
    impl_->listener = listen_loopback(&port_);
    for (int i = 0; i < options.workers; ++i) {
        impl_->workers.emplace_back(
            [impl = impl_.get(), i] { impl->work(static_cast<std::size_t>(i)); });
    }
}

CannedServer::Handshakes CannedServer::handshakes() const {
    return {impl_->handshakes.load(), impl_->resumed.load()};
}

CannedServer::~CannedServer() {
    // Must come before the shutdowns, so that a worker woken by one of them does not go back to
    // accept.
    impl_->stopping = true;
    // Wakes the workers blocked in accept4, which then fails; the loop below does the same for
    // those waiting on a client. Without both, join() could wait forever.
    shutdown(impl_->listener.get(), SHUT_RDWR);
    for (auto& fd : impl_->serving) {
        const int open = fd;
        if (open >= 0) shutdown(open, SHUT_RDWR);
    }
    for (auto& worker : impl_->workers) worker.join();
}

}  // namespace bench
