// Small socket pieces the benchmark servers and clients share.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// An owned descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 with a port the system picks; throws on failure.
Fd listen_loopback(int* port);
// A connected socket to 127.0.0.1:port with Nagle off; throws on failure.
Fd connect_loopback(int port);
void set_nodelay(int fd);
bool send_all(int fd, const char* bytes, std::size_t len);

}  // namespace bench
