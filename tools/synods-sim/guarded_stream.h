// One connection's bytes, plain or TLS, for cpp-httplib's request handling: every wait has a
// deadline, and a request head is held to its size and line count. The stream follows the
// exchange from the bytes it hands over: waiting for a request, reading its head (which
// cpp-httplib reads a byte at a time, so the blank line ending it is seen exactly), then its
// body and reply.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <array>
#include <functional>
#include <string>

#include "connections.h"

namespace synods_sim {

// How long a single read or write may wait for the peer: cpp-httplib's read and write
// timeouts.
struct Gaps {
    std::chrono::milliseconds read{5000};
    std::chrono::milliseconds write{5000};
};

class GuardedStream final : public httplib::Stream {
  public:
    // `ssl` (may be null: plain) reads and writes `fd`, which is made non-blocking.
    // `on_waiting` hears when the connection starts and stops waiting for a request.
    GuardedStream(int fd, SSL* ssl, const ConnectionLimits& limits, Gaps gaps,
                  std::function<void(bool)> on_waiting);

    // The TLS handshake, within the request timeout; true at once for plain HTTP.
    bool handshake();
    // Waits (at most the idle time) for the first byte of the next request; false when
    // none comes or the connection is over.
    bool await_request();
    // A deadline passed, a bound was exceeded or the peer went away: nothing more to do.
    bool failed() const { return failed_; }
    // When a request broke a bound before its reply began (a head too big, a body past the
    // cap, either too slow), the reply that says so (431, 413, 408) goes out instead of
    // cpp-httplib's, and the connection ends.
    // Returns whether it sent one.
    bool send_refusal();
    // Ends the sending side and reads (and drops) what the peer still sends, for a while:
    // closing with unread bytes would reset the connection and could lose the reply.
    void linger();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

  private:
    enum class Phase { waiting, head, transfer };
    enum class Io { done, want_read, want_write, ended, over };

    Io receive(std::size_t* got);
    Io send_some(const char* data, std::size_t size, std::size_t* sent);
    bool wait_for(Io want, Steady::time_point deadline, std::chrono::milliseconds gap);
    Steady::time_point deadline() const;
    bool fill(Steady::time_point deadline, std::chrono::milliseconds gap);
    std::size_t take_head_bytes(std::size_t available);
    void refuse(int status);
    void start_transfer();

    int fd_;
    SSL* ssl_;
    ConnectionLimits limits_;
    Gaps gaps_;
    std::function<void(bool)> on_waiting_;

    std::array<char, 16384> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;

    Phase phase_ = Phase::waiting;
    Steady::time_point phase_start_;
    std::size_t head_bytes_ = 0;
    std::size_t head_lines_ = 0;
    std::size_t line_bytes_ = 0;  // of the head line being read, its line end included
    char last_ = 0;
    std::size_t transferred_ = 0;  // body bytes read and reply bytes written
    std::size_t body_bytes_ = 0;
    std::size_t replied_ = 0;  // bytes of this request's reply written
    int refusal_ = 0;          // the status to answer instead of cpp-httplib, 0 for none
    bool failed_ = false;
    bool peer_closed_ = false;  // it ended the stream in order
};

}  // namespace synods_sim
