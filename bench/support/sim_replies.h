// Reply bodies made by the simulator's own code, so that the benchmarks read the same JSON a
// simulated NAS sends: a login, the Download Station information and task listings.
#pragma once

#include <string>

namespace bench {

std::string login_reply();
std::string info_reply();
// The listing of `tasks` tasks with additional.detail and additional.transfer.
std::string listing_reply(int tasks);

// The request paths the library sends, for clients that do the same by hand.
extern const char kInfoPath[];
extern const char kListPath[];

}  // namespace bench
