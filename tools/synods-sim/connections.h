// The simulator's bounds on connections: how many may be open at once, how long each may
// take over its parts, and how big a request may be. cpp-httplib serves each connection on
// one thread of a fixed pool for as long as it lasts, waits for a request head without a
// deadline and reads a chunked body without a cap; so that idle and slow peers never stop
// others being served, each connection gets its own thread, its own deadlines and a table
// that makes room for new ones by closing the one that has waited longest for a request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace synods_sim {

using Steady = std::chrono::steady_clock;

// A request body's size limit, whatever its framing: torrents go up to 20 MiB.
constexpr std::size_t kMaxRequestBody = 64 * 1024 * 1024;

struct ConnectionLimits {
    std::size_t max_connections = 512;
    // A connection without a request under way (also before its first one) is closed after
    // this long; cpp-httplib's keep-alive timeout, in whole seconds for its Keep-Alive header.
    int idle_seconds = 5;
    // A TLS handshake, and a request head from its first byte, must be whole within this;
    // so must a body (from the end of its head) and a reply (from its first byte), each plus
    // a second for each min_rate bytes it carries.
    std::chrono::milliseconds request_timeout{10000};
    std::size_t min_rate = 64 * 1024;  // bytes per second
    std::size_t max_head_bytes = 64 * 1024;
    std::size_t max_head_lines = 100;  // the request line and the header lines
    // Raw bytes after a head, whatever the framing: the cap behind the body's own, for the
    // requests that cpp-httplib reads itself (no route of ours sees them).
    std::size_t max_raw_body = kMaxRequestBody + 1024 * 1024;
};

// The open connections, and the threads that serve them. Thread-safe.
class ConnectionTable {
  public:
    explicit ConnectionTable(std::size_t max_connections) : max_(max_connections) {}
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // Takes `fd` in, waiting for a request. When the table is full, the connection that has
    // waited longest for one (idle, or with its head still coming) is shut down to make
    // room; false, with `fd` left alone, when none is waiting or the server stops.
    bool admit(int fd);
    // Whether `fd` waits for a request (sheddable) or has one under way.
    void set_waiting(int fd, bool waiting);
    // Takes `fd` out and closes it; never shut down by admit() afterwards.
    void close(int fd);

    // Every connection is shut down now, and none is admitted any more.
    void stop();
    // For the task queue: a thread starts, ends; wait for all to have ended.
    void thread_started();
    void thread_ended();
    void wait_for_threads();

  private:
    struct Entry {
        bool waiting = true;
        Steady::time_point since;
    };

    bool shed_longest_waiting();

    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable threads_done_;
    std::unordered_map<int, Entry> open_;
    std::size_t threads_ = 0;
    bool stopping_ = false;
};

// cpp-httplib's task queue: a thread of its own for each connection, counted in `table`.
class ThreadPerConnection final : public httplib::TaskQueue {
  public:
    explicit ThreadPerConnection(ConnectionTable& table) : table_(table) {}
    void enqueue(std::function<void()> serve) override;
    void shutdown() override;

  private:
    ConnectionTable& table_;
};

// Makes the connection whose request this thread serves end once `reply` is sent, and
// says so in it: for a reply that refuses a request whose body was not read whole.
void end_connection_after(httplib::Response& reply);
// Whether end_connection_after() was called since the last call of this; resets it.
bool take_close_after_reply();

}  // namespace synods_sim
