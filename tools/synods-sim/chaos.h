// A flaky NAS on request: which replies misbehave, and how. The server carries it out;
// the choice is made here, on the state's own generator, so a seed repeats it.
#pragma once

#include <string_view>

#include "sim_state.h"

namespace synods_sim {

enum class Misbehaviour {
    none,
    chunked,      // the reply in chunked transfer coding
    slow,         // the body in pieces, with pauses between them
    cut_short,    // half the body that Content-Length announces, then the connection closes
    bad_gateway,  // an HTML 502, as a proxy in front of a NAS that is down answers
};

std::string_view misbehaviour_name(Misbehaviour how);

// How the next reply goes out: `none` for all but the settings' chaos rate of them.
Misbehaviour draw_misbehaviour(State& state);

}  // namespace synods_sim
