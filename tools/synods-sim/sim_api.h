// The Web API side of the simulator: one parsed request in, the JSON reply text out.
// Free of sockets so that tests can drive it in-process; main.cpp feeds it from the server.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_state.h"

namespace synods_sim {

// One part of a multipart body; fields have no file name.
struct Part {
    std::string name;
    std::string filename;
    std::string content;
};

struct Request {
    std::string path;  // "/webapi/entry.cgi"
    // Query and form fields (urlencoded, or multipart parts without a file name), decoded;
    // the first of a name counts.
    std::map<std::string, std::string, std::less<>> params;
    std::string cookie;                    // the Cookie header as sent
    std::vector<Part> parts;               // a multipart body's parts in the order sent, fields too
    std::vector<std::string> body_fields;  // an urlencoded body's field names, in order
};

// The first part of that name, or null.
const Part* find_part(const Request& request, std::string_view name);

// Advances the state to `now`, carries out the request and returns the reply envelope:
// {"data":...,"success":true} or {"error":{"code":N},"success":false}.
std::string handle_request(State& state, const Request& request, Clock::time_point now);

}  // namespace synods_sim
