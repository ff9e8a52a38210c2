// The exporter's small bounded HTTP/1.1 server: one request per connection.
#include "http_serve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "cli.h"
#include "input.h"

namespace synods_cli {
namespace {

using Clock = std::chrono::steady_clock;

// An open descriptor, closed however its owner ends.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up to the caller. The -1 left behind tells the destructor that there is
    // nothing to close, so a socket that is returned stays open.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

struct AddrinfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        // Statuses without a case still get a valid status line: the 500 that serve_connection()
        // makes of an exception goes out as "HTTP/1.1 500 Error".
        default: return "Error";
    }
}

// Content-Length is taken from the body even when the caller leaves the body out, which is how a
// HEAD reply gets the same headers as a GET. The extra headers are inserted as they are, so one
// without its CRLF would run into the Connection line.
std::string response_head(const HttpAnswer& answer) {
    return "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) +
           "\r\nContent-Type: " + answer.content_type +
           "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n" + answer.headers +
           "Connection: close\r\n\r\n";
}

HttpAnswer plain(int status, const std::string& text, const std::string& headers = "") {
    // The added newline is part of the body and so counts in Content-Length.
    return {status, "text/plain; charset=utf-8", text + "\n", headers};
}

int milliseconds_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never negative, since poll() takes a negative timeout as "wait forever". What is left is cut
    // to whole milliseconds, so less than one counts as the deadline reached.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` is ready for `events`; false at the deadline or on a stop.
bool wait_for(int fd, short events, int stop_fd, Clock::time_point deadline) {
    while (true) {
        // Worked out anew on each turn, so that signals interrupting poll() cannot stretch the
        // wait past the deadline.
        const int left = milliseconds_left(deadline);
        if (left == 0) return false;
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const int n = poll(fds, 2, left);
        if (n < 0 && errno == EINTR) continue;
        // The stop descriptor wins even when `fd` is ready too. It is only polled, not read, so
        // one stop ends the waits of all connection threads.
        if (n <= 0 || fds[1].revents != 0) return false;
        return true;
    }
}

void send_all(int fd, const std::string& bytes, int stop_fd, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop and the offset. MSG_NOSIGNAL
        // turns a connection the client has closed into an error return; otherwise SIGPIPE could
        // end the whole process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The socket is non-blocking, so a full send buffer shows as EAGAIN. The deadline and
            // the stop are looked at only here, when sending cannot go on at once.
            if (!wait_for(fd, POLLOUT, stop_fd, deadline)) return;
        } else {
            return;
        }
    }
}

// Ends the connection after the reply so that the client reads all of it: what it still
// sends is read and dropped for a moment rather than answered with a reset.
void close_gently(int fd, int stop_fd) {
    // Closes only the sending side: the client sees the end of the reply while this side can still
    // read. Closing with unread input could make the kernel send a reset, which may cost the
    // client the part of the reply it has not read yet.
    shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(1);
    char sink[4096];
    // Bounded three ways: one second in total, about 64 KiB dropped, or a stop, so a client that
    // keeps sending cannot hold its connection slot for long.
    for (std::size_t dropped = 0; dropped < 65536;) {
        if (!wait_for(fd, POLLIN, stop_fd, until)) break;
        const ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
    }
}

// The head of the request, or why there is none.
struct Head {
    std::string text;
    int refusal = 0;  // a status to answer with; -1: close without an answer
};

// Collects input until an empty line ends the head, whether its lines end in CRLF or in bare LF.
// The returned text may run past that line if more bytes came with it; answer_to() looks at the
// first line only.
Head read_head(int fd, int stop_fd, const ServeLimits& limits) {
    const auto deadline = Clock::now() + std::chrono::seconds(limits.seconds);
    Head head;
    char buffer[2048];
    while (true) {
        // Leaves room for one byte over the limit, which is how a head that is too long is
        // noticed. With 8192 allowed, at most 8193 bytes are stored; at 8193 without an end the
        // function returns, so `room` does not reach 0 here.
        const std::size_t room = limits.head_bytes + 1 - head.text.size();
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, room), 0);
        if (n > 0) {
            // The end mark can be split between two reads, so the search steps back three bytes,
            // one less than the length of "\r\n\r\n". If "\r\n\r" came before and "\n" comes now,
            // the mark is still found, without searching the whole text again.
            const std::size_t from = head.text.size() < 3 ? 0 : head.text.size() - 3;
            head.text.append(buffer, static_cast<std::size_t>(n));
            const std::size_t end = head.text.find("\r\n\r\n", from);
            const std::size_t bare_end = head.text.find("\n\n", from);
            if (end != std::string::npos || bare_end != std::string::npos) return head;
            if (head.text.size() > limits.head_bytes) {
                head.refusal = 431;
                return head;
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_for(fd, POLLIN, stop_fd, deadline)) {
                // A client that sent nothing is dropped silently, while one that began a request
                // is told 408. A stop ends the wait in the same way as the deadline.
                head.refusal = head.text.empty() ? -1 : 408;
                return head;
            }
        } else {
            head.refusal = -1;  // closed or failed before the head was in
            return head;
        }
    }
}

// Takes the request line apart at its two blanks. For "GET /metrics?x=1 HTTP/1.1" they are at 3
// and 16, giving the method "GET" and the target "/metrics?x=1", of which the handler gets
// "/metrics". Fewer or more blanks, or a version other than HTTP/1.x, give 400.
HttpAnswer answer_to(const Head& head, const HttpHandler& handler, bool& is_head) {
    const std::string line = head.text.substr(0, head.text.find_first_of("\r\n"));
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.compare(second + 1, 7, "HTTP/1.") != 0 ||
        line.find(' ', second + 1) != std::string::npos) {
        return plain(400, "Bad request");
    }
    const std::string method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    if (method != "GET" && method != "HEAD") {
        return plain(405, "Only GET and HEAD", "Allow: GET, HEAD\r\n");
    }
    // Set before the handler runs and through a reference, so that serve_connection() still knows
    // to leave out the body if the handler throws. The 400 and 405 replies above leave it false
    // and carry their text.
    is_head = method == "HEAD";
    return handler(target.substr(0, target.find('?')));
}

void serve_connection(int fd, const HttpHandler& handler, int stop_fd, const ServeLimits& limits) {
    const Head head = read_head(fd, stop_fd, limits);
    // Nothing is sent here; the connection is closed by the Descriptor in the thread that called.
    if (head.refusal < 0) return;
    bool is_head = false;
    HttpAnswer answer;
    if (head.refusal > 0) {
        answer = plain(head.refusal, head.refusal == 431 ? "Request head too large"
                                                         : "Request not complete in time");
    } else {
        try {
            answer = answer_to(head, handler, is_head);
        } catch (const std::exception& e) {
            answer = plain(500, e.what());
        }
    }
    // The reply gets a time allowance of its own, so a slowly sent request does not shorten the
    // time for answering it.
    const auto deadline = Clock::now() + std::chrono::seconds(limits.seconds);
    send_all(fd, response_head(answer) + (is_head ? "" : answer.body), stop_fd, deadline);
    close_gently(fd, stop_fd);
}

// How many connections are being served, to bound them and to wait for them at the end.
class Count {
  public:
    // The test and the increment happen under one lock, so the count cannot pass the limit. Each
    // successful take() needs exactly one give(), or wait_for_none() would wait forever.
    bool take(int limit) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (count_ >= limit) return false;
        ++count_;
        return true;
    }
    void give() {
        const std::lock_guard<std::mutex> lock(mutex_);
        --count_;
        // Notified with the lock still held: wait_for_none() cannot return, and its caller cannot
        // destroy this object, before notify_all() is done.
        none_.notify_all();
    }
    void wait_for_none() {
        std::unique_lock<std::mutex> lock(mutex_);
        none_.wait(lock, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable none_;
    int count_ = 0;
};

std::string address_text(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    port = ntohs(v4.sin_port);
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

int listen_on(const std::string& address, std::string* bound) {
    std::string host;
    std::string port;
    // The last colon parts host and port. In "[::1]:9817" the bracket closes at 4 and the colon is
    // at 5, right behind it, as required. "::1:9817" is refused because its first and last colons
    // differ, so it is unclear where the address ends.
    const std::size_t colon = address.rfind(':');
    if (!address.empty() && address[0] == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string::npos || close + 1 != colon) {
            throw UsageError(
                "--listen must be ADDR:PORT, an IPv6 address in brackets ([::1]:9817)");
        }
        host = address.substr(1, close - 1);
    } else {
        if (colon == std::string::npos || address.find(':') != colon) {
            throw UsageError(
                "--listen must be ADDR:PORT, an IPv6 address in brackets ([::1]:9817)");
        }
        host = address.substr(0, colon);
    }
    port = address.substr(colon + 1);
    // Also refuses an empty port, as in "localhost:", before getaddrinfo() sees it.
    if (const auto problem = number_problem("--listen's port", port, {0, 65535})) {
        throw UsageError(*problem);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_PASSIVE and no host, as in ":9817", getaddrinfo() gives the wildcard addresses, so
    // the server listens on all interfaces. AI_NUMERICSERV keeps the port from being looked up as
    // a service name.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int status =
        getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        throw Failure("cannot listen on " + address + ": " + gai_strerror(status));
    }
    const std::unique_ptr<addrinfo, AddrinfoFree> list(found);
    std::string reason = "no address";
    // The first address that can be bound is the only one used, even if the name has several.
    // `reason` keeps the latest failure for the message, and the Descriptor closes each socket
    // that is given up.
    for (const addrinfo* at = list.get(); at != nullptr; at = at->ai_next) {
        Descriptor fd(socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0) {
            reason = std::strerror(errno);
            continue;
        }
        const int on = 1;
        // Lets a restarted server bind its port while connections of the previous run are still in
        // TIME_WAIT.
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd.get(), at->ai_addr, at->ai_addrlen) != 0 || listen(fd.get(), 128) != 0) {
            reason = std::strerror(errno);
            continue;
        }
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        // Asks the socket itself, because with port 0 the kernel chose the port only at bind().
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size);
        *bound = address_text(local);
        return fd.release();
    }
    throw Failure("cannot listen on " + address + ": " + reason);
}

void serve_http(int listener, const HttpHandler& handler, const StopSignals& stop,
                const ServeLimits& limits) {
    Count count;
    while (!StopSignals::requested()) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        // A signal interrupts poll() with EINTR and leaves both revents at 0, so the loop goes
        // round and checks for a stop again.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
        if (fds[0].revents == 0) continue;
        // The flags are given again because Linux does not pass them on from the listener. The
        // listener is non-blocking too: if a client leaves between poll() and here, the call fails
        // instead of blocking the loop.
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors: let the connections being served end first.
            if (errno == EMFILE || errno == ENFILE) {
                // The waiting connection keeps the listener readable, so without this pause the
                // loop would spin at full speed.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        if (!count.take(limits.connections)) {
            const std::string busy =
                response_head(plain(503, "Too many connections")) + "Too many connections\n";
            // Sent once, without waiting, from the accepting thread, so a slow client cannot hold
            // up the others. The text above ends in a newline to match the Content-Length of 21
            // that plain() leads to.
            send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        try {
            // The thread borrows `handler`, `count` and `limits`, which is valid because
            // serve_http() does not return before the count is back to zero. `fd` is copied, as
            // the variable ends with this turn of the loop.
            std::thread([fd, &handler, &count, &limits, stop_fd = stop.fd()] {
                const Descriptor connection(fd);
                serve_connection(fd, handler, stop_fd, limits);
                count.give();
            }).detach();
        } catch (const std::system_error&) {
            // The thread did not start, so its Descriptor and its give() will not run; the socket
            // and the slot are given back here instead.
            close(fd);
            count.give();
        }
    }
    count.wait_for_none();
}

}  // namespace synods_cli
