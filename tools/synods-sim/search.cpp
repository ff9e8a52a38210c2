// Torrent search: the engines, searches collecting results, results fixed by the seed.
#include "search.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "keyed_draws.h"

namespace synods_sim {
namespace {

// start_search drops one search when this many are held, before it adds its own, so a full list
// stays at 256.
constexpr std::size_t kMaxSearches = 256;
constexpr std::int64_t kMiB = 1024 * 1024;
// Results are dated back from here, not from the clock, so that a keyword's results stay
// the same from run to run.
constexpr std::int64_t kNewestResult = 1'704'067'200;  // 2024-01-01 00:00:00 UTC

// Picked by a draw modulo the number of entries, so adding, removing or reordering words changes
// the titles a seed gives, and the magnet links built from them.
constexpr std::string_view kQualifiers[] = {
    "1080p",  "720p",       "2160p", "WEB-DL", "BluRay", "x265",     "complete", "(2019)",
    "(2023)", "remastered", "FLAC",  "ISO",    "multi",  "extended", "live",     "collection",
};

// Already percent-encoded, because engine_results appends it to the link as it stands.
constexpr std::string_view kMagnetTracker = "udp%3A%2F%2Ftracker.example.org%3A6969%2Fannounce";

// Takes 40 draws, one per digit, which is the length of a BitTorrent info hash in hex. The draws
// that follow in engine_results depend on that number.
std::string hex_hash(KeyedDraws& draws) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hash;
    for (int i = 0; i < 40; ++i) hash += kHex[draws.next() % 16];
    return hash;
}

// Keeps the characters that a URL may hold unescaped and writes every other byte as % and two hex
// digits: a space (0x20) becomes %20, and a two-byte UTF-8 letter becomes two escapes.
std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // A plain char may be negative for bytes from 0x80 up, and the shift below would then
        // index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// Written in UTC whatever time zone the host is set to; kNewestResult gives "2024-01-01 00:00:00".
std::string utc_date(std::int64_t unix_time) {
    const auto time = static_cast<std::time_t>(unix_time);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// The pointer goes into the static engine list, so results can keep it after the call. Null for an
// id that no engine has.
const SearchEngine* engine_of(std::string_view id) {
    for (const SearchEngine& engine : search_engines()) {
        if (engine.id == id) return &engine;
    }
    return nullptr;
}

// Every result an engine has for the keyword, with the simulated seconds after the start at
// which each comes in.
void engine_results(const State& state, const Search& search, const SearchEngine& engine,
                    double elapsed, std::int64_t& next_id, std::vector<SearchResult>& out) {
    // Seeded by the run's seed, the keyword and the engine, so what one engine finds does not
    // depend on which others are searched. Values come in sequence: adding or moving a draw below
    // changes the ones after it.
    KeyedDraws draws({state.settings.seed, text_key(search.keyword), text_key(engine.id)});
    const auto count = draws.between(4, 15);
    for (std::int64_t i = 0; i < count; ++i) {
        // Drawn whether it has arrived or not, so that later results do not change.
        SearchResult result;
        // Counted across engines, and for results that have yet to arrive as well. If the first
        // engine has 6 results, the second starts at 7 even while some of those 6 are still due.
        result.id = ++next_id;
        result.title = search.keyword;
        for (int word = 0; word < 2; ++word) {
            result.title += ' ';
            result.title += kQualifiers[draws.next() % std::size(kQualifiers)];
        }
        const std::string hash = hex_hash(draws);
        result.dlurl = "magnet:?xt=urn:btih:" + hash + "&dn=" + percent_encoded(result.title) +
                       "&tr=" + std::string(kMagnetTracker);
        result.page = std::string(engine.site) + "/torrent/" + hash;
        result.size = draws.between(50 * kMiB, 8192 * kMiB);
        // Squaring favours small swarms: roots run up to 70 and seeds up to 4900, but a middling
        // root of 35 gives just 1225.
        const auto root = draws.between(0, 70);
        result.seeds = root * root;
        result.leechs = draws.between(0, 800);
        result.date = utc_date(kNewestResult - draws.between(0, 3 * 365 * 86400));
        result.engine = &engine;
        // Arrivals are spread evenly and the last falls at engine.seconds: with 5 results over 2
        // seconds they come at 0.4, 0.8, 1.2, 1.6 and 2.0.
        const double arrives =
            engine.seconds * static_cast<double>(i + 1) / static_cast<double>(count);
        if (elapsed >= arrives) out.push_back(std::move(result));
    }
}

}  // namespace

// Built once, at the first call, and not changed afterwards, which keeps pointers to its elements
// valid. Its order is also the order of ids for "enabled" and "all".
const std::vector<SearchEngine>& search_engines() {
    static const std::vector<SearchEngine> engines = {
        {"tidepool", "Tidepool", true, 0.8, "https://tidepool.example.com"},
        {"harbour", "Harbour Index", true, 2.0, "https://harbour.example.net"},
        {"lantern", "Lantern", false, 1.2, "https://lantern.example.org"},
    };
    return engines;
}

std::optional<std::vector<std::string>> engines_named(std::string_view module) {
    std::vector<std::string> ids;
    if (module == "enabled" || module == "all") {
        for (const SearchEngine& engine : search_engines()) {
            if (engine.enabled || module == "all") ids.emplace_back(engine.id);
        }
        return ids;
    }
    // Ids named one by one may include an engine that is switched off. An empty id, as in
    // ",lantern", matches no engine and refuses the whole value.
    while (!module.empty()) {
        const auto comma = module.find(',');
        const auto id = module.substr(0, comma);
        if (!engine_of(id)) return std::nullopt;
        ids.emplace_back(id);
        // The last id has no comma after it, and npos + 1 wraps to 0: without this test the same
        // text would be read again without end.
        module = comma == std::string_view::npos ? std::string_view() : module.substr(comma + 1);
    }
    if (ids.empty()) return std::nullopt;
    return ids;
}

std::string start_search(State& state, std::string keyword, std::vector<std::string> engines) {
    if (state.searches.size() >= kMaxSearches) {
        // Age is told by the serial, since ids compare as text, where "search10" comes before
        // "search2".
        const auto oldest = std::min_element(
            state.searches.begin(), state.searches.end(),
            [](const auto& a, const auto& b) { return a.second.serial < b.second.serial; });
        state.searches.erase(oldest);
    }
    // Counts searches started, not searches held, so an id does not come back after clean_search
    // or the limit has removed its search.
    const std::int64_t serial = ++state.searches_started;
    // Not a number, so that a host cannot take it for one.
    std::string id = "search" + std::to_string(serial);
    state.searches[id] = {std::move(keyword), std::move(engines), state.sim_seconds, serial};
    return id;
}

// The pointer reaches into the state: it is good until clean_search, or start_search making room,
// erases that search.
const Search* find_search(const State& state, std::string_view id) {
    const auto found = state.searches.find(std::string(id));
    return found == state.searches.end() ? nullptr : &found->second;
}

bool clean_search(State& state, std::string_view id) {
    return state.searches.erase(std::string(id)) > 0;
}

// Nothing is stored between calls: the full set is drawn again and cut off at the elapsed time, so
// a later call returns the same results plus those that have arrived since.
std::vector<SearchResult> search_results(const State& state, const Search& search) {
    std::vector<SearchResult> results;
    const double elapsed = state.sim_seconds - search.started;
    std::int64_t next_id = 0;
    for (const auto& id : search.engines) {
        if (const SearchEngine* engine = engine_of(id)) {
            engine_results(state, search, *engine, elapsed, next_id, results);
        }
    }
    return results;
}

// The slowest engine decides: a search of all three is finished after 2 simulated seconds. With no
// known engine it is finished at once.
bool search_finished(const State& state, const Search& search) {
    double longest = 0;
    for (const auto& id : search.engines) {
        if (const SearchEngine* engine = engine_of(id))
            longest = std::max(longest, engine->seconds);
    }
    return state.sim_seconds - search.started >= longest;
}

}  // namespace synods_sim
