// cpp-httplib's servers within the connection bounds, each connection on its own thread.
#include "guarded_server.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

#include "guarded_stream.h"

namespace synods_sim {
namespace {

std::chrono::milliseconds to_milliseconds(time_t seconds, time_t microseconds) {
    return std::chrono::milliseconds(seconds * 1000 + microseconds / 1000);
}

// The status that refuses a request from its head alone, 0 when its body may be read:
// cpp-httplib would inflate a compressed body without a cap, read an unknown framing until
// the connection ends and skip an oversized declared one byte by byte.
int refusal_of(const httplib::Request& request) {
    const std::string encoding = request.get_header_value("Content-Encoding");
    if (!encoding.empty() && strcasecmp(encoding.c_str(), "identity") != 0) return 415;
    if (request.has_header("Transfer-Encoding") &&
        strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") != 0) {
        return 501;
    }
    if (request.has_header("Content-Length") &&
        std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) >
            kMaxRequestBody) {
        return 413;
    }
    return 0;
}

template <class Base>
class Guarded final : public Base {
  public:
    template <class... Args>
    explicit Guarded(const ConnectionLimits& limits, Args&&... args)
        : Base(std::forward<Args>(args)...), limits_(limits), table_(limits.max_connections) {
        this->new_task_queue = [this] { return new ThreadPerConnection(table_); };
        this->set_keep_alive_timeout(limits.idle_seconds);
        this->set_payload_max_length(kMaxRequestBody);
        this->set_pre_routing_handler(
            [](const httplib::Request& request, httplib::Response& response) {
                const int status = refusal_of(request);
                if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
                response.status = status;
                end_connection_after(response);
                return httplib::Server::HandlerResponse::Handled;
            });
        // cpp-httplib's own refusals (a bad request line, a URI too long) leave the rest of
        // the request unread.
        this->set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request&, httplib::Response& response) {
                if (response.status < 500) end_connection_after(response);
                return httplib::Server::HandlerResponse::Unhandled;
            }));
    }

  private:
    static constexpr bool kTls = std::is_base_of_v<httplib::SSLServer, Base>;

    // Replaces cpp-httplib's loop over a connection's requests, which has no deadline for
    // a request head and lets a pool thread wait on an idle connection.
    bool process_and_close_socket(socket_t sock) override {
        if (!table_.admit(sock)) {
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
            return false;
        }
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
        if constexpr (kTls) {
            ssl.reset(SSL_new(this->ssl_context()));
            if (!ssl || SSL_set_fd(ssl.get(), sock) != 1) {
                table_.close(sock);
                return false;
            }
        }
        const Gaps gaps{to_milliseconds(this->read_timeout_sec_, this->read_timeout_usec_),
                        to_milliseconds(this->write_timeout_sec_, this->write_timeout_usec_)};
        GuardedStream stream(sock, ssl.get(), limits_, gaps,
                             [this, sock](bool waiting) { table_.set_waiting(sock, waiting); });
        bool served = stream.handshake();
        bool refused = false;  // a request may have been left unread
        for (std::size_t left = this->keep_alive_max_count_;
             served && left > 0 && this->svr_sock_ != INVALID_SOCKET; --left) {
            if (!stream.await_request()) break;
            bool closed = false;
            served = this->process_request(stream, left == 1, closed, [&](httplib::Request& in) {
                if constexpr (kTls) in.ssl = ssl.get();
            });
            refused = take_close_after_reply();
            if (refused || closed || stream.failed()) break;
        }
        if (stream.send_refusal() || refused) {
            stream.linger();
        } else if (ssl && !stream.failed()) {
            SSL_shutdown(ssl.get());
        }
        ssl.reset();
        table_.close(sock);
        return served;
    }

    const ConnectionLimits limits_;
    ConnectionTable table_;
};

}  // namespace

std::unique_ptr<httplib::Server> make_guarded_server(const ConnectionLimits& limits) {
    return std::make_unique<Guarded<httplib::Server>>(limits);
}

std::unique_ptr<httplib::Server> make_guarded_tls_server(X509* cert, EVP_PKEY* key,
                                                         const ConnectionLimits& limits) {
    auto server = std::make_unique<Guarded<httplib::SSLServer>>(limits, cert, key);
    if (!server->is_valid()) return nullptr;
    return server;
}

}  // namespace synods_sim
