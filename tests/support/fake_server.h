// A scripted fake HTTP server on 127.0.0.1: it records every request byte for
// byte and answers with scripted raw bytes, or misbehaves on request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

struct Request {
    std::string raw;     // every byte received, head and body
    std::string method;  // from the request line
    std::string target;  // path and query, as sent
    std::string body;    // the bytes after the head (Content-Length of them)
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    int connection = 0;  // which accepted connection carried it, from 1

    // The value of the first header of that name (case-insensitive), or "".
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
    // The raw value of a query parameter of the target, or "" (not decoded).
    std::string query(const std::string& key) const;
};

enum class Action {
    Reply,          // send bytes, then close
    CloseAtOnce,    // close without sending anything
    ReplyAndHold,   // send bytes, keep the connection open for hold_ms, then close
    Stall,          // send nothing for hold_ms, then close
    Drip,           // send bytes one at a time, hold_ms apart, then close
    Endless,        // send bytes, then filler until the client goes away
    ReplyAndReset,  // send bytes, then reset the connection
    ReplyEarly,     // send bytes as soon as the head is in, without reading the body, then close
};

struct Step {
    Action action = Action::Reply;
    std::string bytes;
    int hold_ms = 0;
    bool keep = false;  // after a Reply, read the next request on the same connection
};

// A 200 reply with the body and its Content-Length.
std::string http_ok(const std::string& body);
// Shorthand for Step{Reply, http_ok(json)}.
Step json(const std::string& body);
// The same, keeping the connection open for another request.
Step json_keep(const std::string& body);

class FakeServer {
  public:
    // Listens on 127.0.0.1, or on ::1 when ipv6 is set. A concurrent server
    // serves each connection on a thread of its own, so that a client may
    // hold several open at once; otherwise one after the other.
    explicit FakeServer(bool ipv6 = false, bool concurrent = false);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }

    // Scripted steps are used first, one per connection, in order.
    void push(Step step);
    // Answers connections once the script is used up (default: an HTTP 500).
    void set_handler(std::function<Step(const Request&)> handler);

    std::vector<Request> requests() const;
    // Kept connections that ended because the client closed them.
    int closed_by_client() const { return closed_by_client_; }
    std::size_t request_count() const;
    Request last_request() const;
    void clear_requests();

  private:
    void serve();
    void handle(int fd);
    void act(int fd, const Step& step);
    void join_done_workers();

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::deque<Step> script_;
    std::function<Step(const Request&)> handler_;
    std::vector<Request> requests_;
    int connections_ = 0;
    std::atomic<int> closed_by_client_{0};
    bool concurrent_ = false;
    // A concurrent server's connection threads: those done are joined as new
    // ones start (a long fuzz run opens many), the rest at its end.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
    std::thread thread_;
};

}  // namespace fake
