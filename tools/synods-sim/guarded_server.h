// cpp-httplib's servers with the bounds of connections.h: each connection on a thread of
// its own, served through a GuardedStream, and requests whose bodies could outgrow the cap
// refused before they are read.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <memory>

#include "connections.h"

namespace synods_sim {

std::unique_ptr<httplib::Server> make_guarded_server(const ConnectionLimits& limits);
// HTTPS with this certificate and key (the server takes its own references to both); null
// when they do not make a valid TLS context.
std::unique_ptr<httplib::Server> make_guarded_tls_server(X509* cert, EVP_PKEY* key,
                                                         const ConnectionLimits& limits);

}  // namespace synods_sim
