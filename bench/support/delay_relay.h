// A relay on 127.0.0.1 that forwards each connection to a server and delays every byte by
// a fixed time in each direction, as a network link with that latency would. A new
// connection also costs one round trip before the client's first byte counts as sent (the
// TCP handshake, which loopback would otherwise make free).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/socket_util.h"

namespace bench {

class DelayRelay {
  public:
    DelayRelay(int upstream_port, std::chrono::microseconds one_way);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    int port() const { return port_; }

  private:
    void accept_loop();
    void relay(Fd client, Fd server);

    int upstream_;
    std::chrono::microseconds delay_;
    Fd listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

}  // namespace bench
