// The side-by-side rows of one request: the library with reuse off and on, a bare socket
// client, and libcurl with a new connection per request and with a kept one.
#pragma once

#include <string>

#include "support/clients.h"

namespace bench {

struct Endpoint {
    int port = 0;
    bool tls = false;
    std::string pin;
};

// Registers "<group>/synods", "<group>/synods_reuse", "<group>/bare" (plain HTTP only),
// "<group>/curl_new" and "<group>/curl_reuse".
void add_rows(const std::string& group, Reply kind, const Endpoint& endpoint);

// Checks once that every side writes the same result text as the library; empty, or the
// first difference.
std::string check_same_results(Reply kind, const Endpoint& endpoint);

}  // namespace bench
