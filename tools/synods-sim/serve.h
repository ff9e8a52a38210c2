// The simulator's HTTP side: the routes of the Web API and of the test controls on a
// cpp-httplib server, each request turned into a call on the shared state, and the reply
// sent as it is or, when the run asks for chaos, misbehaving.
#pragma once

#include <httplib.h>

#include <mutex>

#include "sim_state.h"

namespace synods_sim {

// The state and the one lock that every request holds while it uses it.
struct Shared {
    State state;
    std::mutex mutex;
    bool verbose = false;  // one line per request on stderr
};

void add_routes(httplib::Server& server, Shared& shared);

// Binds without SO_REUSEPORT, so that a port already in use fails instead of being shared.
// The port bound, or -1 with errno telling why.
int bind_server(httplib::Server& server, const std::string& address, int port);

}  // namespace synods_sim
