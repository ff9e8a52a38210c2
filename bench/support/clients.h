// What a host would do without synods, to compare with: the same request by hand over a
// socket (a naive client), and through libcurl, the result then written by one of the peers
// of support/peers.h. And a floor: the reply's bytes received, nothing more.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/peers.h"

namespace bench {

// The received bytes of one exchange, grown as they arrive.
struct Received {
    Text bytes;
    std::size_t size = 0;
    const char* body = nullptr;  // within bytes, null when no reply arrived
    std::size_t body_len = 0;
};

// A naive client: connect, send the request with "Connection: close", read until the
// server closes, growing the buffer by doubling.
Received naive_get(int port, const char* path);

// The floor of a request: the same exchange, its reply of a known size received into a
// buffer already large enough, nothing parsed (not even the head: the reading stops at the
// size, as a client that knew the framing would, instead of waiting for the close). The
// bytes received, or 0 when they did not fit or the reply ended short.
std::size_t floor_get(int port, const char* path, char* buffer, std::size_t capacity,
                      std::size_t size);

// The floor of a request on a kept connection: the request sent without "Connection:
// close" on fd, its reply of a known size received into a buffer already large enough,
// nothing parsed. The bytes received, or 0.
std::size_t floor_get_kept(int fd, int port, const char* path, char* buffer, std::size_t capacity,
                           std::size_t size);

// The size of one whole reply on a kept connection (its head and Content-Length body), for
// floor_get_kept; 0 when it has none.
std::size_t kept_reply_size(int fd, int port, const char* path);

// One libcurl handle. With reuse its connection stays open between requests; without, each
// request opens and closes its own.
class CurlClient {
  public:
    // session_cache: libcurl's TLS session cache (on by default in libcurl), which lets a
    // new connection resume the last TLS session instead of a full handshake.
    CurlClient(bool reuse, bool tls, bool session_cache = true);
    ~CurlClient();
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    // The body of the reply to GET path; false with the reason in body on failure.
    bool get(int port, const char* path, std::string& body);

  private:
    CURL* curl_;
    bool tls_;
};

}  // namespace bench
