// The RSS sites that Download Station follows: two of them, with items that link to
// torrents and to plain HTTP downloads, and refreshes that take a moment.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_state.h"

namespace synods_sim {

// The sites a run starts with, last updated an hour before `epoch`.
std::vector<RssSite> initial_rss_sites(std::int64_t epoch);

RssSite* find_rss_site(State& state, std::int64_t id);

// Starts an update of the site: it is updating for a few simulated seconds, and its last
// update time is now.
void refresh_rss_site(State& state, RssSite& site);

bool rss_site_updating(const State& state, const RssSite& site);

}  // namespace synods_sim
