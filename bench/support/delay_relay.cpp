/*
 * Accepts connections on one thread and gives each its own relay thread, which moves bytes both
 * ways between the client and a new upstream connection. Whatever is read is queued with the time
 * at which it may leave, and the end of a stream travels through the same queue as the data. The
 * threads share only the stopping_ flag and fixed settings; relays_ is guarded by mutex_, which
 * the relay threads never take.
 */
#include "support/delay_relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadSize = 64 * 1024;
// Upper limit of a wait, so that an idle relay thread notices stopping_ within about 50 ms.
constexpr std::chrono::milliseconds kStopCheck{50};

// Bytes read from one side, waiting for their time to reach the other; an empty piece is
// the end of the stream.
struct Piece {
    // Never earlier than that of the piece before it, as the delay is constant and the clock
    // steady. Looking at the front of the queue is therefore enough.
    Clock::time_point due;
    std::string bytes;
};

// One way of a connection. reading ends first, and finished follows once the queue has drained
// down to the end marker. The descriptors are borrowed from the Fd arguments of relay().
struct Direction {
    int from;
    int to;
    bool reading = true;    // `from` has not ended yet
    bool finished = false;  // the end was passed on
    std::deque<Piece> queue;
};

}  // namespace

DelayRelay::DelayRelay(int upstream_port, std::chrono::microseconds one_way)
    : upstream_(upstream_port), delay_(one_way) {
    // The port has to be known and the listener open before the accept thread starts, since that
    // thread uses listener_ at once.
    listener_ = listen_loopback(&port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

DelayRelay::~DelayRelay() {
    stopping_ = true;
    // Wakes the accept thread from a blocking accept4. It is joined before relays_ is walked, so
    // no new relay can be added meanwhile. Holding the mutex during the joins cannot deadlock,
    // because relay() does not lock it.
    shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& relay : relays_) relay.join();
}

void DelayRelay::accept_loop() {
    while (!stopping_) {
        const int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        Fd client(fd);
        set_nodelay(fd);
        Fd server;
        try {
            server = connect_loopback(upstream_);
        } catch (const std::exception&) {
            // Dropping client here closes it, so the caller sees its connection end. An exception
            // leaving the thread would terminate the process.
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The lambda owns both descriptors and is mutable so that it can move them on into
        // relay(), which closes them when it returns.
        relays_.emplace_back([this, c = std::move(client), s = std::move(server)]() mutable {
            relay(std::move(c), std::move(s));
        });
    }
}

void DelayRelay::relay(Fd client, Fd server) {
    // The client's connect returned at once; on a real link its first byte leaves one round
    // trip later.
    const Clock::time_point established = Clock::now() + 2 * delay_;
    Direction up{client.get(), server.get(), true, false, {}};
    Direction down{server.get(), client.get(), true, false, {}};
    Direction* both[] = {&up, &down};
    char buf[kReadSize];
    while (!stopping_ && !(up.finished && down.finished)) {
        const Clock::time_point now = Clock::now();
        // Waits end on time to the microsecond: a millisecond poll would add up to one per
        // hop.
        std::chrono::nanoseconds wait = kStopCheck;
        // Sleeps until the earliest due piece or the stop check, whichever is sooner: a piece due
        // in 3 ms cuts the 50 ms to 3. An overdue piece gives a negative time, which is raised to
        // 0 below.
        for (Direction* d : both) {
            if (!d->queue.empty())
                wait = std::min(wait, std::chrono::nanoseconds(d->queue.front().due - now));
        }
        wait = std::max(wait, std::chrono::nanoseconds(0));
        const timespec until{static_cast<time_t>(wait.count() / 1000000000),
                             static_cast<long>(wait.count() % 1000000000)};
        pollfd fds[2];
        nfds_t count = 0;
        Direction* polled[2];
        for (Direction* d : both) {
            // An ended side stays readable, so polling it further would make the loop spin. With
            // neither side polled, ppoll is a plain sleep until the next piece is due.
            if (!d->reading) continue;
            fds[count] = {d->from, POLLIN, 0};
            polled[count++] = d;
        }
        if (ppoll(fds, count, &until, nullptr) < 0 && errno != EINTR) return;
        for (nfds_t i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Direction* d = polled[i];
            const ssize_t n = recv(d->from, buf, sizeof buf, 0);
            // With a delay of 10 ms and the relay started at 0, established is 20 ms: a byte read
            // at 1 ms counts as sent at 20 and is due at 30, while one read at 25 ms is due at 35.
            const Clock::time_point sent = std::max(Clock::now(), established);
            if (n > 0) {
                d->queue.push_back({sent + delay_, std::string(buf, static_cast<std::size_t>(n))});
            } else if (n == 0 || errno != EINTR) {
                d->reading = false;
                // Queued behind the data, so that the end cannot overtake bytes still waiting. A
                // receive error other than EINTR is passed on as an end too.
                d->queue.push_back({sent + delay_, {}});
            }
        }
        // Read again after receiving, so that a piece with no delay can leave in the same round.
        const Clock::time_point after = Clock::now();
        for (Direction* d : both) {
            while (!d->queue.empty() && d->queue.front().due <= after) {
                Piece& piece = d->queue.front();
                if (piece.bytes.empty()) {
                    // Closes only the sending half; the other direction goes on until its own end
                    // has been passed on.
                    shutdown(d->to, SHUT_WR);
                    d->finished = true;
                } else if (!send_all(d->to, piece.bytes.data(), piece.bytes.size())) {
                    return;
                }
                d->queue.pop_front();
            }
        }
    }
}

}  // namespace bench
