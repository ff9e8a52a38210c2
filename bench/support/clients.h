// What a host would write without synods, to compare with: the same request by hand over a
// bare socket, and through libcurl; then the reply parsed with yyjson and the same result
// written (the flattened records of a listing, the data of the information).
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

namespace bench {

enum class Reply { Info, Listing };

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// The result text a host gets from a reply body, as the library would return it; null when
// the body is not a reply. Keeps to the library's own record builder, so all sides write
// the same bytes.
Text result_of(Reply kind, const char* body, std::size_t len);

// The received bytes of one exchange, grown as they arrive.
struct Received {
    Text bytes;
    std::size_t size = 0;
    const char* body = nullptr;  // within bytes, null when no reply arrived
    std::size_t body_len = 0;
};

// Connect, send the request with "Connection: close", read until the server closes.
Received bare_get(int port, const char* path);

// One libcurl handle. With reuse its connection stays open between requests; without, each
// request opens and closes its own.
class CurlClient {
  public:
    CurlClient(bool reuse, bool tls);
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
