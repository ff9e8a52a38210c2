// One connection's bytes, plain or TLS, with a deadline on every wait and a capped head.
#include "guarded_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace synods_sim {
namespace {

using std::chrono::milliseconds;

// Asks for the numeric forms, so no name lookup can stall the connection's thread. When the
// conversion fails, ip and port keep what the caller put in them.
void numeric_address(const sockaddr_storage& address, socklen_t length, std::string& ip,
                     int& port) {
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// refuse() is called with 408, 413 and 431 only, so the default stands for 431. A new status needs
// its own case here, or it goes out with the wrong reason phrase.
const char* refusal_text(int status) {
    switch (status) {
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        default: return "Request Header Fields Too Large";
    }
}

// linger() stops at whichever comes first: this many bytes dropped, or a wait that reaches the end
// of kLingerTime.
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);

}  // namespace

// The limits and gaps are kept as copies, while fd and ssl are only borrowed: nothing in this
// class closes or frees them.
GuardedStream::GuardedStream(int fd, SSL* ssl, const ConnectionLimits& limits, Gaps gaps,
                             std::function<void(bool)> on_waiting)
    : fd_(fd),
      ssl_(ssl),
      limits_(limits),
      gaps_(gaps),
      on_waiting_(std::move(on_waiting)),
      phase_start_(Steady::now()) {
    // SSL_read, SSL_write and SSL_accept take no flag like MSG_DONTWAIT, so the descriptor itself
    // has to be non-blocking for the deadlines to hold. The flags already set are read first and
    // kept.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

// One attempt to refill buffer_, without waiting. The result tells fill() whether to go on, to
// wait for a direction or to give up; *got is set only with Io::done.
GuardedStream::Io GuardedStream::receive(std::size_t* got) {
    for (;;) {
        if (ssl_) {
            // SSL_get_error also looks at this thread's OpenSSL error queue, so an old entry left
            // there could turn a mere "try again" into a failure.
            ERR_clear_error();
            const int n = SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()));
            if (n > 0) {
                *got = static_cast<std::size_t>(n);
                return Io::done;
            }
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_WANT_READ) return Io::want_read;
            // TLS may have to send protocol data of its own before it can read on, so a read can
            // end up waiting for the socket to become writable.
            if (error == SSL_ERROR_WANT_WRITE) return Io::want_write;
            if (error == SSL_ERROR_ZERO_RETURN) return Io::ended;
            if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
            return Io::over;
        }
        const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            return Io::done;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return Io::ended;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::want_read;
        return Io::over;
    }
}

// One attempt to send, which may take fewer bytes than offered; *sent holds the count with
// Io::done. The size is never 0 here, because write() returns early for that.
GuardedStream::Io GuardedStream::send_some(const char* data, std::size_t size, std::size_t* sent) {
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            // SSL_write takes an int, so a larger size must not be cast as it is. At most 1 MiB is
            // offered in one call, and the caller sends the rest from the count it gets back.
            const int length = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
            const int n = SSL_write(ssl_, data, length);
            if (n > 0) {
                *sent = static_cast<std::size_t>(n);
                return Io::done;
            }
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_WANT_READ) return Io::want_read;
            if (error == SSL_ERROR_WANT_WRITE) return Io::want_write;
            if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
            return Io::over;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where the
        // default would be a SIGPIPE for the whole process.
        const ssize_t n = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            *sent = static_cast<std::size_t>(n);
            return Io::done;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::want_write;
        return Io::over;
    }
}

// Waits until the socket can go on, neither past `deadline` nor longer than `gap`.
bool GuardedStream::wait_for(Io want, Steady::time_point deadline, milliseconds gap) {
    const short events = want == Io::want_read ? POLLIN : POLLOUT;
    for (;;) {
        const auto now = Steady::now();
        const auto until = std::min(deadline, now + gap);
        if (now >= until) return false;
        // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop
        // spin until the deadline.
        const auto left = std::chrono::ceil<milliseconds>(until - now).count();
        pollfd ready{fd_, events, 0};
        const int result = poll(&ready, 1, static_cast<int>(left));
        if (result > 0) return true;
        if (result < 0 && errno != EINTR) return false;
    }
}

// Waiting and head have a fixed end, but the transfer's end moves with the bytes passed: at a
// min_rate of 65536, 1048576 bytes add 1048576 * 1000 / 65536 = 16000 ms. A min_rate of 0 counts
// as 1, which keeps the division defined.
Steady::time_point GuardedStream::deadline() const {
    switch (phase_) {
        case Phase::waiting: return phase_start_ + std::chrono::seconds(limits_.idle_seconds);
        case Phase::head: return phase_start_ + limits_.request_timeout;
        case Phase::transfer: break;
    }
    // A second more for each min_rate bytes: big uploads and listings are not slow peers.
    return phase_start_ + limits_.request_timeout +
           milliseconds(transferred_ * 1000 / std::max<std::size_t>(limits_.min_rate, 1));
}

// Refills from the start of buffer_ and overwrites what is there, so it may be called only when
// begin_ == end_, as both callers check. After false, either failed_ or refusal_ is set.
bool GuardedStream::fill(Steady::time_point until, milliseconds gap) {
    for (;;) {
        std::size_t got = 0;
        const Io io = receive(&got);
        if (io == Io::done) {
            begin_ = 0;
            end_ = got;
            return true;
        }
        if (io == Io::over || io == Io::ended) {
            failed_ = true;
            peer_closed_ = io == Io::ended;
            return false;
        }
        if (!wait_for(io, until, gap)) {
            // Too slow: said so while no reply has begun, else the connection just ends.
            if (phase_ != Phase::waiting && replied_ == 0) {
                refuse(408);
            } else {
                failed_ = true;
            }
            return false;
        }
    }
}

// Only notes the status. From then on read() fails and write() swallows cpp-httplib's output,
// until send_refusal() sends the reply.
void GuardedStream::refuse(int status) {
    refusal_ = status;
}

// The only place that reports the end of waiting, so a connection still sending its head counts as
// waiting for a request.
void GuardedStream::start_transfer() {
    phase_ = Phase::transfer;
    phase_start_ = Steady::now();
    on_waiting_(false);
}

// How many of the `available` buffered bytes belong to the head, counting them against its
// bounds; when the head ends among them, the body's phase starts after its blank line.
std::size_t GuardedStream::take_head_bytes(std::size_t available) {
    // Exactly max_head_bytes bytes pass and the next one is refused. The counters live in the
    // object, so a head may arrive over many reads. For a closing "\r\n" the '\n' finds
    // line_bytes_ at 2 and last_ at '\r'; i + 1 then hands over that '\n' and leaves the body's
    // bytes in the buffer.
    for (std::size_t i = 0; i < available; ++i) {
        const char c = buffer_[begin_ + i];
        if (++head_bytes_ > limits_.max_head_bytes) {
            refuse(431);
            return i;
        }
        ++line_bytes_;
        if (c == '\n') {
            // cpp-httplib ends a head at a line that is just CRLF, after the request line.
            const bool blank = line_bytes_ == 2 && last_ == '\r';
            line_bytes_ = 0;
            if (blank && head_lines_ > 0) {
                start_transfer();
                return i + 1;
            }
            if (++head_lines_ > limits_.max_head_lines) {
                refuse(431);
                return i;
            }
        }
        last_ = c;
    }
    return available;
}

bool GuardedStream::handshake() {
    if (!ssl_) return true;
    phase_ = Phase::head;
    phase_start_ = Steady::now();
    for (;;) {
        ERR_clear_error();
        const int result = SSL_accept(ssl_);
        if (result == 1) return true;
        const int error = SSL_get_error(ssl_, result);
        const Io want = error == SSL_ERROR_WANT_READ    ? Io::want_read
                        : error == SSL_ERROR_WANT_WRITE ? Io::want_write
                                                        : Io::over;
        // A timeout here sets failed_ and no refusal: without a finished handshake there is no
        // channel to carry an HTTP reply.
        if (want == Io::over || !wait_for(want, deadline(), limits_.request_timeout)) {
            failed_ = true;
            return false;
        }
    }
}

bool GuardedStream::await_request() {
    if (failed_ || refusal_ != 0) return false;
    phase_ = Phase::waiting;
    phase_start_ = Steady::now();
    on_waiting_(true);
    // The stream outlives a single request, so each count starts anew, or a later request would be
    // charged for the bytes of earlier ones.
    head_bytes_ = head_lines_ = line_bytes_ = 0;
    last_ = 0;
    transferred_ = body_bytes_ = replied_ = 0;
    // Bytes of the next request may already lie in the buffer behind the last body; then there is
    // nothing to wait for.
    if (begin_ == end_ && !fill(deadline(), std::chrono::seconds(limits_.idle_seconds))) {
        return false;
    }
    phase_ = Phase::head;
    phase_start_ = Steady::now();
    return true;
}

ssize_t GuardedStream::read(char* ptr, size_t size) {
    if (failed_ || refusal_ != 0) return -1;
    // The peer's orderly close is the end of the stream; anything else a failure.
    if (begin_ == end_ && !fill(deadline(), gaps_.read)) return peer_closed_ ? 0 : -1;
    std::size_t length = std::min(size, end_ - begin_);
    if (phase_ == Phase::head) {
        // Cuts the length at the end of the head, so that body bytes are never counted as head
        // bytes or the reverse. A length of 0 means that the first byte already broke a bound.
        length = take_head_bytes(length);
        if (length == 0) return -1;
    } else {
        // Counts the bytes as they come off the connection, before cpp-httplib decodes them, so
        // the framing of a chunked body counts too. A body of exactly max_raw_body passes.
        if (body_bytes_ + length > limits_.max_raw_body) {
            refuse(413);
            return -1;
        }
        body_bytes_ += length;
        transferred_ += length;
    }
    std::memcpy(ptr, buffer_.data() + begin_, length);
    begin_ += length;
    return static_cast<ssize_t>(length);
}

ssize_t GuardedStream::write(const char* ptr, size_t size) {
    // cpp-httplib's own reply to a head it could not read gives way to send_refusal()'s.
    if (refusal_ != 0) return static_cast<ssize_t>(size);
    if (failed_ || size == 0) return failed_ ? -1 : 0;
    if (phase_ == Phase::transfer && replied_ == 0) {
        // The reply's own time starts with it: a handler's work is not the peer's delay.
        phase_start_ = Steady::now();
        transferred_ = 0;
    }
    // After a wait, the same pointer and size are offered again, which SSL_write demands of a
    // repeated call. A short write is returned as it is, for the caller to continue.
    for (;;) {
        std::size_t sent = 0;
        const Io io = send_some(ptr, size, &sent);
        if (io == Io::done) {
            if (phase_ == Phase::transfer) transferred_ += sent;
            replied_ += sent;
            return static_cast<ssize_t>(sent);
        }
        if (io == Io::over || io == Io::ended || !wait_for(io, deadline(), gaps_.write)) {
            failed_ = true;
            return -1;
        }
    }
}

bool GuardedStream::send_refusal() {
    if (refusal_ == 0) return false;
    // Has to be cleared before the reply goes out, since write() drops everything while refusal_
    // is set.
    const int status = std::exchange(refusal_, 0);
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + refusal_text(status) +
                              "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // For a 408 the old deadline has already passed, so the refusal needs a fresh time of its own.
    phase_ = Phase::transfer;
    phase_start_ = Steady::now();
    transferred_ = 0;
    for (std::size_t offset = 0; offset < reply.size();) {
        const ssize_t sent = write(reply.data() + offset, reply.size() - offset);
        if (sent <= 0) break;
        offset += static_cast<std::size_t>(sent);
    }
    // Set even when the reply went out whole, so that await_request() takes no further request on
    // this connection.
    failed_ = true;
    return true;
}

void GuardedStream::linger() {
    if (ssl_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
    }
    ::shutdown(fd_, SHUT_WR);
    const auto until = Steady::now() + kLingerTime;
    std::size_t discarded = 0;
    while (discarded < kLingerBytes) {
        // Reads the socket directly even under TLS: the bytes are dropped, so there is no need to
        // decrypt them.
        const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n > 0) {
            discarded += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
                   !wait_for(Io::want_read, until, kLingerTime)) {
            return;
        }
    }
}

bool GuardedStream::is_readable() const {
    // poll sees only the socket. Bytes already in buffer_, or decrypted and held inside OpenSSL,
    // would go unnoticed and the wait would be for data that is already here.
    if (begin_ < end_ || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(gaps_.read.count())) > 0;
}

bool GuardedStream::is_writable() const {
    if (failed_) return false;
    pollfd ready{fd_, POLLOUT, 0};
    // poll reports POLLERR and POLLHUP without being asked, so a positive result alone does not
    // mean that writing can work.
    return poll(&ready, 1, static_cast<int>(gaps_.write.count())) > 0 &&
           (ready.revents & (POLLERR | POLLHUP)) == 0;
}

void GuardedStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Fails when the socket is no longer connected; ip and port then stay as the caller set them.
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        numeric_address(address, length, ip, port);
    }
}

void GuardedStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        numeric_address(address, length, ip, port);
    }
}

}  // namespace synods_sim
