// The side-by-side rows of one request: the library with reuse off and on, a naive socket
// client, libcurl with a new connection per request and with a kept one, each of the other
// clients with both JSON paths, and the floor of the transfer.
#pragma once

#include <string>

#include "support/canned_server.h"
#include "support/clients.h"

namespace bench {

struct Endpoint {
    int port = 0;
    bool tls = false;
    std::string pin;
    const CannedServer* server = nullptr;  // behind the port, for its handshake counts
};

// Registers "<group>/synods" and "<group>/synods_reuse"; "<group>/naive", "<group>/curl_new"
// and "<group>/curl_reuse" writing the result with a mutable document, and the same with
// "_text" writing it as text into a reused buffer (support/peers.h); over plain HTTP
// "<group>/floor" (the reply received into a buffer large enough, nothing parsed); over HTTPS
// "<group>/curl_new_nocache" (libcurl's TLS session cache off; it is on in curl_new), and
// on the rows that open a TLS connection per call the counter "resumed_share": the share of
// the server's handshakes during the timed calls that resumed a session.
void add_rows(const std::string& group, Reply kind, const Endpoint& endpoint);

// Checks once that every side writes the same result text as the library; empty, or the
// first difference.
std::string check_same_results(Reply kind, const Endpoint& endpoint);

}  // namespace bench
