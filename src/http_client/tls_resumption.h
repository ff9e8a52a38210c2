// Inside the TLS layer: resuming sessions across connections of one owner.
// Each SSL object of a resumable connection carries its key; sessions it
// receives are kept once its certificate passed the check.
#pragma once

#include <openssl/ssl.h>

#include "http_client/transport.h"

namespace synods::http {

// OpenSSL hands over a new session (the context's new-session callback).
int on_new_session(SSL* ssl, SSL_SESSION* session);
// Ties a new connection to its key and offers the session kept for it; false
// when memory runs out.
bool prepare_resumption(SSL* ssl, const Request& rq);
// After the certificate passed its check: sessions of this connection may
// now serve others.
void allow_resumption(SSL* ssl);
// The connection broke: the session kept for its key is dropped.
void forget_resumption(SSL* ssl);

}  // namespace synods::http
