// A small HTTP/1.1 server for the exporter, bounded as a server on an open port must be: a
// fixed number of connections at once, a request head of limited size read within a limited
// time, nothing read beyond the head, one request per connection.
#pragma once

#include <functional>
#include <string>

#include "stop_signals.h"

namespace synods_cli {

struct HttpAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::string headers;  // more header lines, each ending in CRLF
};

// The answer to a GET or HEAD of `path` (the target without its query); HEAD gets its headers
// without the body.
using HttpHandler = std::function<HttpAnswer(const std::string& path)>;

struct ServeLimits {
    int connections = 64;           // at once; more are answered 503 and closed
    std::size_t head_bytes = 8192;  // a longer head is answered 431
    int seconds = 10;               // to send the head; then the connection is closed
};

// A listening socket (close-on-exec, non-blocking) on "ADDR:PORT" ("[::1]:9817" for IPv6;
// port 0 picks a free one). Its descriptor, and in *bound the address as listened on, with
// the real port. Throws UsageError for a text of another shape, Failure (exit 1) when it
// cannot listen.
int listen_on(const std::string& address, std::string* bound);

// Serves connections on `listener` until a stop is asked for, then waits for the connections
// still open and returns.
void serve_http(int listener, const HttpHandler& handler, const StopSignals& stop,
                const ServeLimits& limits = {});

}  // namespace synods_cli
