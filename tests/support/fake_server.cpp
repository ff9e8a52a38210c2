/*
 * Runs an HTTP server on a loopback port that answers clients with scripted replies or faults. A
 * background thread accepts connections and handles them inline or, in concurrent mode, on a
 * worker thread per connection. For a request, handle reads it, records it, takes the next step
 * from the script, or from the handler when the script is empty, and has act carry it out. The
 * script, the handler, the recorded requests and the connection counter are shared with the
 * controlling thread under mu_. Destruction sets stop_, which the loops poll, then joins the
 * threads.
 */
#include "support/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace fake {

namespace {

// A hangup also makes poll return a positive count, so the caller's recv is what tells data from a
// close.
bool wait_readable(int fd, int millis) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, millis) > 0;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // send may take only part of the bytes, so off moves on by what was taken. MSG_NOSIGNAL
        // turns a write to a closed peer into an error return instead of a SIGPIPE that would kill
        // the process.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

// head_end is the offset of the blank line's first CRLF, so head has no trailing CRLF and its last
// line ends at head.size().
void parse_head(Request& req, std::size_t head_end) {
    std::string head = req.raw.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    // With no second space, sp2 is npos and the length is clipped, so the target runs to the end
    // of the line.
    if (sp1 != std::string::npos) req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        std::string h = head.substr(pos, next - pos);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::size_t v = h.find_first_not_of(' ', colon + 1);
            req.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
        }
        pos = next + 2;
    }
}

// Reads one request: the head, then as many body bytes as Content-Length says
// (none when head_only).
Request read_request(int fd, const std::atomic<bool>& stop, bool head_only = false,
                     bool* peer_closed = nullptr) {
    Request req;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    // Waits in short slices, so a stopping server never waits out a client.
    auto readable = [&] {
        // The 5000 ms budget starts afresh for each recv, so a slow sender is dropped for silence
        // and not for total time.
        for (int waited = 0; waited < 5000 && !stop; waited += 50) {
            if (wait_readable(fd, 50)) return true;
        }
        return false;
    };
    while (readable()) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (peer_closed) *peer_closed = true;
            break;
        }
        req.raw.append(buf, static_cast<std::size_t>(n));
        if (head_end == std::string::npos) {
            // Searches everything received so far, because the blank line may be split between two
            // reads.
            head_end = req.raw.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            parse_head(req, head_end);
            std::string len = req.header("Content-Length");
            // Total size to wait for: with head_end 40 and Content-Length 10 it is 40 + 4 + 10 =
            // 54 bytes. Without the header it ends at the blank line.
            want = head_end + 4 + (len.empty() ? 0 : std::strtoull(len.c_str(), nullptr, 10));
            if (head_only) break;
        }
        if (req.raw.size() >= want) break;
    }
    if (head_end != std::string::npos) req.body = req.raw.substr(head_end + 4);
    return req;
}

}  // namespace

// Ignores case and returns the first match. An absent header and an empty one both give "", and
// has_header tells them apart.
std::string Request::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    }
    return "";
}

bool Request::has_header(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

// Returns the raw value, without percent-decoding. For "/x?a=1&b=2" and key "b", the pairs are
// "a=1" and then "b=2", which gives "2".
std::string Request::query(const std::string& key) const {
    std::size_t q = target.find('?');
    if (q == std::string::npos) return "";
    std::string rest = target.substr(q + 1);
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t amp = rest.find('&', pos);
        if (amp == std::string::npos) amp = rest.size();
        std::string pair = rest.substr(pos, amp - pos);
        // Comparing with the "=" included keeps key "a" from matching "ab=1".
        if (pair.compare(0, key.size() + 1, key + "=") == 0) return pair.substr(key.size() + 1);
        pos = amp + 1;
    }
    return "";
}

std::string http_ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

Step json(const std::string& body) {
    return Step{Action::Reply, http_ok(body), 0};
}

// The final true is keep, which makes handle read another request on the same connection after the
// reply.
Step json_keep(const std::string& body) {
    return Step{Action::Reply, http_ok(body), 0, true};
}

FakeServer::FakeServer(bool ipv6, bool concurrent) : concurrent_(concurrent) {
    listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        len = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a4;
    }
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 128) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind/listen");
    }
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The port in addr was left zero, so the kernel chose a free one at bind; getsockname has just
    // read it back.
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    handler_ = [](const Request&) {
        return Step{Action::Reply, "HTTP/1.1 500 Unscripted\r\nContent-Length: 0\r\n\r\n", 0};
    };
    // Started last, since serve uses the listening socket and the handler set above.
    thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
    // The order matters: serve sees stop_, joins its workers and returns, and only then may the
    // socket it polls be closed.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

void FakeServer::push(Step step) {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back(std::move(step));
}

// The handler is asked only while the script is empty; pushed steps go first.
void FakeServer::set_handler(std::function<Step(const Request&)> handler) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(handler);
}

std::vector<Request> FakeServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

std::size_t FakeServer::request_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
}

Request FakeServer::last_request() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.empty() ? Request{} : requests_.back();
}

// Leaves connections_ alone, so connection numbers keep rising afterwards.
void FakeServer::clear_requests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}

void FakeServer::serve() {
    while (!stop_) {
        // The 20 ms limit lets the loop notice stop_ when no client connects.
        if (!wait_readable(listen_fd_, 20)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto serve_one = [this, fd] {
            handle(fd);
            ::close(fd);
        };
        if (concurrent_) {
            join_done_workers();
            // Shared by the worker and its list entry. It is set after the connection is closed,
            // so joining a finished worker hardly waits.
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers_.push_back(Worker{std::thread([serve_one, done] {
                                          serve_one();
                                          done->store(true);
                                      }),
                                      done});
        } else {
            serve_one();
        }
    }
    for (Worker& worker : workers_) worker.thread.join();
}

void FakeServer::join_done_workers() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->done->load()) {
            ++it;
            continue;
        }
        // Must come before erase: destroying a std::thread that is still joinable terminates the
        // program.
        it->thread.join();
        it = workers_.erase(it);
    }
}

void FakeServer::handle(int fd) {
    int connection = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        connection = ++connections_;
    }
    for (bool first = true;; first = false) {
        bool head_only = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Peeks without popping, because whether to skip the body must be known before
            // reading. A ReplyEarly returned by the handler comes after the body was read.
            head_only = !script_.empty() && script_.front().action == Action::ReplyEarly;
        }
        bool peer_closed = false;
        Request req = read_request(fd, stop_, head_only, &peer_closed);
        // A kept connection ends when the client closes it (or goes quiet).
        if (!first && req.raw.empty()) {
            // Counts a closed or failed read, not a wait that ran out or was stopped.
            if (peer_closed) ++closed_by_client_;
            return;
        }
        // A first read that got no bytes also reaches this point, so it is recorded and uses up a
        // step.
        req.connection = connection;
        Step step;
        std::function<Step(const Request&)> handler;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request already in requests().
            requests_.push_back(req);
            if (!script_.empty()) {
                step = std::move(script_.front());
                script_.pop_front();
            } else {
                handler = handler_;
            }
        }
        // Outside the lock, so a handler may look at the server.
        if (handler) step = handler(req);
        act(fd, step);
        // Only Reply can keep the connection; after any other action the caller closes it.
        if (!step.keep || step.action != Action::Reply || stop_) return;
    }
}

void FakeServer::act(int fd, const Step& step) {
    switch (step.action) {
        case Action::Reply: send_all(fd, step.bytes); break;
        case Action::CloseAtOnce: break;
        case Action::ReplyAndHold:
            send_all(fd, step.bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(step.hold_ms));
            break;
        case Action::Stall:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.hold_ms));
            break;
        case Action::Drip:
            for (char c : step.bytes) {
                // Sends one byte per hold_ms; this break leaves the for loop, the next one the
                // switch.
                if (stop_ || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(step.hold_ms));
            }
            break;
        case Action::Endless: {
            send_all(fd, step.bytes);
            // Bounded, so a client that never stops reading cannot keep the test alive.
            const std::string filler(1 << 20, 'z');
            // At most 4096 blocks of 1 MiB, 4 GiB in all.
            for (int i = 0; i < 4096 && !stop_; ++i) {
                if (::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL) <= 0) break;
            }
            break;
        }
        case Action::ReplyAndReset: {
            send_all(fd, step.bytes);
            // Lingering with a zero timeout makes the later close send a reset instead of an
            // orderly end.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            break;
        }
        case Action::ReplyEarly:
            // Closing with the body unread resets the connection, as servers
            // that refuse a large upload early do.
            send_all(fd, step.bytes);
            // Keeps the socket open for hold_ms, giving the client time to read the reply before
            // the reset.
            std::this_thread::sleep_for(std::chrono::milliseconds(step.hold_ms));
            break;
    }
}

}  // namespace fake
