// Torrent search as the NAS runs it: a few search engines (one switched off), searches that
// collect their results over about two simulated seconds, and results that are the same for
// a keyword under the same seed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_state.h"

namespace synods_sim {

struct SearchEngine {
    std::string_view id;
    std::string_view title;
    bool enabled;
    double seconds;  // simulated seconds until all its results are in
    std::string_view site;
};

const std::vector<SearchEngine>& search_engines();

struct SearchResult {
    std::int64_t id = 0;  // the result's number within its search, the same once it is in
    std::string title;
    std::string dlurl;  // a magnet link
    std::string page;   // the result's page on the engine's site
    std::string date;   // "2023-11-02 17:40:12", UTC
    std::int64_t size = 0;
    std::int64_t seeds = 0;
    std::int64_t leechs = 0;
    const SearchEngine* engine = nullptr;
};

// The engines a `module` value names: "enabled", "all", or engine ids joined by commas.
// Nothing when it names none, or one that does not exist.
std::optional<std::vector<std::string>> engines_named(std::string_view module);

// Starts a search; its id. The oldest searches are forgotten beyond a few hundred.
std::string start_search(State& state, std::string keyword, std::vector<std::string> engines);

const Search* find_search(const State& state, std::string_view id);
// Forgets a search; false when there is none of that id.
bool clean_search(State& state, std::string_view id);

// The results in so far, engine by engine.
std::vector<SearchResult> search_results(const State& state, const Search& search);
bool search_finished(const State& state, const Search& search);

}  // namespace synods_sim
