// The simulator's bounds on connections, met as a hostile or careless peer meets them: slow
// and idle connections next to a client that must still be served, heads and bodies past
// their caps. Every loop here is bounded in count and in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::SimProcess;

const std::string kPassword = "secret";
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxBody = 64 * kMiB;

std::unique_ptr<SimProcess> start(const std::vector<std::string>& args = {}) {
    std::string problem;
    auto sim = SimProcess::launch(SYNODS_SIM_PATH, args, kPassword, &problem);
    EXPECT_TRUE(sim) << problem;
    return sim;
}

// A connected loopback socket, -1 when it cannot connect.
int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
}

struct Socket {
    int fd = -1;
    explicit Socket(int port) : fd(connect_to(port)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

bool send_all(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

struct Received {
    std::string bytes;
    bool closed = false;  // the server ended the connection (closed or reset it)
    std::string status() const { return bytes.substr(0, bytes.find("\r\n")); }
};

// What comes on `fd` until the server closes it, or `within` has passed.
Received read_until_closed(int fd, Clock::duration within) {
    Received out;
    const auto deadline = Clock::now() + within;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        pollfd ready{fd, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (poll(&ready, 1, static_cast<int>(std::min<long>(left, 20))) <= 0) continue;
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            out.closed = true;
            break;
        }
        out.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

// Whether the server ended the connection within `within`, with nothing sent on it.
bool closed_within(int fd, Clock::duration within) {
    const Received received = read_until_closed(fd, within);
    return received.closed && received.bytes.empty();
}

// Sends `head`, then `piece` over and over (at most `most` bytes of them), then `tail`,
// while reading what comes back, until the server ends the connection or 20 s have passed.
struct Flood {
    Received received;
    std::size_t sent = 0;  // of the pieces
};
Flood flood(int port, const std::string& head, const std::string& piece, std::size_t most,
            const std::string& tail = "") {
    Flood out;
    const int fd = connect_to(port);
    if (fd < 0 || !send_all(fd, head)) {
        ADD_FAILURE() << "cannot send the head";
        if (fd >= 0) close(fd);
        return out;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = Clock::now() + 20s;
    std::size_t offset = 0;  // within the piece being sent
    bool tail_sent = tail.empty();
    while (!out.received.closed && Clock::now() < deadline) {
        if (out.sent >= most && !tail_sent) tail_sent = send_all(fd, tail);
        const bool more = out.sent < most;
        pollfd ready{fd, static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0};
        if (poll(&ready, 1, 20) <= 0) continue;
        if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                out.received.bytes.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                out.received.closed = true;
            }
        } else if (ready.revents & POLLOUT) {
            const ssize_t n = send(fd, piece.data() + offset, piece.size() - offset, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                out.received.closed = true;
            } else if (n > 0) {
                out.sent += static_cast<std::size_t>(n);
                offset = (offset + static_cast<std::size_t>(n)) % piece.size();
            }
        }
    }
    close(fd);
    return out;
}

// A request by a well-behaved client, on a new connection: whether it got its reply within
// `within`.
bool served_within(int port, std::chrono::seconds within) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(within);
    client.set_read_timeout(within);
    const auto started = Clock::now();
    const auto result = client.Get("/sim/reset");
    return result && result->status == 200 && Clock::now() - started < within;
}

// Lets this process (and the simulator it starts) hold `wanted` descriptors; false when the
// hard limit does not allow it.
bool allow_descriptors(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::string header_lines(std::size_t count, std::size_t value_size) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) {
        lines += "X-Line-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    }
    return lines;
}

std::string chunked_post_head(const std::string& target) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Transfer-Encoding: chunked\r\n\r\n";
}

std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

TEST(SimConnections, SlowHeadsNeverStopOthersAndEndAtTheirDeadline) {
    // More dripping peers than any fixed pool here has threads.
    const std::size_t slow =
        std::max<std::size_t>(14, 2 * std::max(1u, std::thread::hardware_concurrency()));
    const auto sim = start({"--request-timeout", "2"});
    ASSERT_TRUE(sim);
    std::vector<std::unique_ptr<Socket>> peers;
    for (std::size_t i = 0; i < slow; ++i) {
        peers.push_back(std::make_unique<Socket>(sim->port()));
        ASSERT_GE(peers.back()->fd, 0);
        ASSERT_TRUE(send_all(peers.back()->fd, "GET /sim/reset HTTP/1.1\r\nX-Slow: "));
    }
    // A byte from each every 300 ms: each read comes well within cpp-httplib's read timeout.
    std::thread drip([&peers] {
        for (int round = 0; round < 10; ++round) {
            for (const auto& peer : peers) send(peer->fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(300ms);
        }
    });
    for (int request = 0; request < 3; ++request) {
        EXPECT_TRUE(served_within(sim->port(), 2s)) << "request " << request;
    }
    // Each head has 2 s to come whole from its first byte.
    for (const auto& peer : peers) {
        const Received received = read_until_closed(peer->fd, 4s);
        EXPECT_EQ(received.status(), "HTTP/1.1 408 Request Timeout");
        EXPECT_TRUE(received.closed);
    }
    drip.join();
    EXPECT_EQ(sim->stop(), 0);
}

TEST(SimConnections, IdleConnectionsNeverStopOthersAndTheLongestWaitingMakeRoom) {
    constexpr std::size_t kIdle = 900;
    constexpr std::size_t kOpenAtOnce = 512;  // the simulator's default
    if (!allow_descriptors(4096)) GTEST_SKIP() << "cannot hold 4096 descriptors here";
    // Long enough that none times out while they are opened, however slow the machine.
    const auto sim = start({"--idle-timeout", "60"});
    ASSERT_TRUE(sim);
    std::vector<std::unique_ptr<Socket>> idle;
    for (std::size_t i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<Socket>(sim->port()));
        ASSERT_GE(idle.back()->fd, 0) << i;
    }
    EXPECT_TRUE(served_within(sim->port(), 2s));
    // The first ones opened made room for the later ones (and, unless one of them was still
    // on its way in, for the request above); none got a reply.
    std::this_thread::sleep_for(300ms);
    std::size_t closed = 0;
    for (const auto& peer : idle) closed += closed_within(peer->fd, 1ms) ? 1 : 0;
    EXPECT_GE(closed, kIdle - kOpenAtOnce);
    for (std::size_t i = kIdle - 100; i < kIdle; ++i) {
        EXPECT_FALSE(closed_within(idle[i]->fd, 1ms)) << "the newest are kept, " << i;
    }
    // A stop ends the connections still open at once.
    const auto stopping = Clock::now();
    EXPECT_EQ(sim->stop(), 0);
    EXPECT_LT(Clock::now() - stopping, 2s);
}

TEST(SimConnections, IdleConnectionsCloseAfterTheIdleTime) {
    const auto sim = start({"--idle-timeout", "1"});
    ASSERT_TRUE(sim);
    Socket fresh(sim->port());
    Socket kept(sim->port());
    ASSERT_TRUE(send_all(kept.fd, "GET /sim/reset HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto started = Clock::now();
    EXPECT_TRUE(closed_within(fresh.fd, 3s));
    const Received after_reply = read_until_closed(kept.fd, 3s);
    EXPECT_EQ(after_reply.status(), "HTTP/1.1 200 OK");
    EXPECT_NE(after_reply.bytes.find("Keep-Alive: timeout=1, max=5"), std::string::npos);
    EXPECT_TRUE(after_reply.closed);
    EXPECT_GE(Clock::now() - started, 900ms);
    EXPECT_EQ(sim->stop(), 0);
}

TEST(SimConnections, AFullTableTurnsNewcomersAwayOnlyWhileEveryConnectionIsBusy) {
    const auto sim = start({"--max-connections", "2"});
    ASSERT_TRUE(sim);
    const std::string body = "api=SYNO.API.Info";
    const std::string head =
        "POST /webapi/entry.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Connection: close\r\nExpect: 100-continue\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    // Two requests under way, their bodies half sent: neither waits for a request. The
    // interim reply says that the simulator has read the head.
    Socket first(sim->port());
    Socket second(sim->port());
    for (const Socket* busy : {&first, &second}) {
        ASSERT_TRUE(send_all(busy->fd, head));
        const timeval wait{3, 0};
        setsockopt(busy->fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        std::string interim(go_on.size(), '\0');
        ASSERT_EQ(recv(busy->fd, interim.data(), interim.size(), MSG_WAITALL),
                  static_cast<ssize_t>(interim.size()));
        EXPECT_EQ(interim, go_on);
        ASSERT_TRUE(send_all(busy->fd, body.substr(0, 4)));
    }
    Socket turned_away(sim->port());
    EXPECT_TRUE(closed_within(turned_away.fd, 2s));
    for (const Socket* busy : {&first, &second}) {
        ASSERT_TRUE(send_all(busy->fd, body.substr(4)));
        const Received reply = read_until_closed(busy->fd, 3s);
        EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK");
        EXPECT_NE(reply.bytes.find("\"success\":false"), std::string::npos) << reply.bytes;
    }
    EXPECT_TRUE(served_within(sim->port(), 2s));
    EXPECT_EQ(sim->stop(), 0);
}

TEST(SimConnections, RequestHeadsAreCappedInSizeAndLines) {
    const auto sim = start();
    ASSERT_TRUE(sim);
    // Each head ends with "Connection: close" and its blank line.
    const std::string get = "GET /sim/reset HTTP/1.1\r\n";
    const std::string too_large = "HTTP/1.1 431 Request Header Fields Too Large";
    const struct {
        const char* name;
        std::string head;
        std::string status;
    } cases[] = {
        {"100 lines", get + header_lines(98, 8), "HTTP/1.1 200 OK"},
        {"101 lines", get + header_lines(99, 8), too_large},
        {"63 KiB", get + header_lines(9, 7000), "HTTP/1.1 200 OK"},
        {"70 KiB", get + header_lines(10, 7000), too_large},
        {"a line of 70 KiB", "GET /sim/reset?" + std::string(70000, 'q') + " HTTP/1.1\r\n",
         too_large},
        {"lines without CR", get + std::string(200, '\n'), too_large},
    };
    for (const auto& c : cases) {
        Socket peer(sim->port());
        ASSERT_TRUE(send_all(peer.fd, c.head + "Connection: close\r\n\r\n")) << c.name;
        const Received reply = read_until_closed(peer.fd, 5s);
        EXPECT_EQ(reply.status(), c.status) << c.name;
        EXPECT_TRUE(reply.closed) << c.name;
    }
    // Header lines without end: the connection ends long before 64 MiB of them are taken.
    const Flood lines = flood(sim->port(), get, "X-A: b\r\n", 64 * kMiB);
    EXPECT_EQ(lines.received.status(), too_large);
    EXPECT_TRUE(lines.received.closed);
    EXPECT_LT(lines.sent, 32 * kMiB);
    EXPECT_TRUE(served_within(sim->port(), 2s));
    EXPECT_EQ(sim->stop(), 0);
}

TEST(SimConnections, RequestBodiesAreCappedWhateverTheirFraming) {
    const auto sim = start();
    ASSERT_TRUE(sim);
    // A chunked body of exactly the cap is taken; one byte more is refused.
    const std::string piece = chunk(std::string(kMiB, 'a'));
    for (const std::size_t extra : {0, 1}) {
        const Flood body =
            flood(sim->port(), chunked_post_head("/webapi/entry.cgi"), piece,
                  kMaxBody / kMiB * piece.size(), (extra ? chunk("a") : "") + "0\r\n\r\n");
        const Received& reply = body.received;
        if (extra == 0) {
            EXPECT_EQ(reply.status(), "HTTP/1.1 200 OK");
            EXPECT_NE(reply.bytes.find("\"success\":false"), std::string::npos);
        } else {
            EXPECT_EQ(reply.status(), "HTTP/1.1 413 Payload Too Large");
            EXPECT_NE(reply.bytes.find("Connection: close"), std::string::npos);
            EXPECT_TRUE(reply.closed);
        }
    }
    // Chunked bodies that no route of the simulator reads: taken up to the cap only.
    for (const char* target : {"PUT /webapi/entry.cgi", "POST /elsewhere"}) {
        const std::string head = std::string(target) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n";
        const Flood body = flood(sim->port(), head, chunk(std::string(kMiB - 16, 'b')), 200 * kMiB);
        EXPECT_EQ(body.received.status(), "HTTP/1.1 413 Payload Too Large") << target;
        EXPECT_TRUE(body.received.closed) << target;
        EXPECT_LT(body.sent, 120 * kMiB) << target;
    }
    // Heads that announce what could not be held: refused before any body byte is read.
    const struct {
        const char* header;
        const char* status;
    } announced[] = {
        {"Content-Length: 67108865", "HTTP/1.1 413 Payload Too Large"},
        {"Content-Length: 99999999999999999999", "HTTP/1.1 413 Payload Too Large"},
        {"Content-Encoding: gzip\r\nContent-Length: 10", "HTTP/1.1 415 Unsupported Media Type"},
        {"Transfer-Encoding: gzip, chunked", "HTTP/1.1 501 Not Implemented"},
    };
    for (const auto& c : announced) {
        Socket peer(sim->port());
        ASSERT_TRUE(send_all(peer.fd, "POST /webapi/entry.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                          std::string(c.header) + "\r\n\r\n"));
        const auto started = Clock::now();
        const Received reply = read_until_closed(peer.fd, 5s);
        EXPECT_EQ(reply.status(), c.status) << c.header;
        EXPECT_TRUE(reply.closed) << c.header;
        EXPECT_LT(Clock::now() - started, 3s) << c.header;
    }
    EXPECT_TRUE(served_within(sim->port(), 2s));
    EXPECT_EQ(sim->stop(), 0);
}

TEST(SimConnections, AStalledTlsHandshakeNeverStopsOthers) {
    const auto sim = start({"--tls", "--request-timeout", "1"});
    ASSERT_TRUE(sim);
    // Connections that never say hello, more than any fixed pool here has threads.
    std::vector<std::unique_ptr<Socket>> silent;
    for (unsigned i = 0; i < std::max(14u, 2 * std::thread::hardware_concurrency()); ++i) {
        silent.push_back(std::make_unique<Socket>(sim->port()));
        ASSERT_GE(silent.back()->fd, 0);
    }
    // Half a hello: the handshake has its deadline too.
    Socket halfway(sim->port());
    ASSERT_TRUE(send_all(halfway.fd, std::string("\x16\x03\x01\x02\x00\x01", 6)));
    httplib::SSLClient client("127.0.0.1", sim->port());
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(2s);
    client.set_connection_timeout(2s);
    const auto started = Clock::now();
    const auto result = client.Get("/sim/reset");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_TRUE(closed_within(halfway.fd, 3s));
    EXPECT_EQ(sim->stop(), 0);
}

}  // namespace
