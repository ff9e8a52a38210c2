// Inside the transport: the calling thread's kept connections, for perform().
#pragma once

#include "http_client/stream.h"
#include "http_client/transport.h"

namespace synods::http {

// Closes what no longer serves anyone: connections of the request's owner
// opened in another epoch, and those whose owner's epoch has moved on.
void close_stale(const Request& rq);
// The kept connection for this request, taken out of the list, or an
// unconnected stream.
Stream take_kept(const Request& rq);
// Keeps the connection as the most recently used; the least recently used
// one goes beyond kMaxKept.
void keep(const Request& rq, Stream stream);

}  // namespace synods::http
