// The RSS sites Download Station follows, their items and their refreshes.
#include "rss.h"

#include <string>

namespace synods_sim {
namespace {

// How long an update takes, in simulated seconds.
constexpr double kUpdateSeconds = 2;
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kDay = 86400;

// Publication times are reckoned back from the given epoch, so the items keep the same ages
// whenever the simulation starts.
RssSite distributions_site(std::int64_t epoch) {
    RssSite site{
        1, "Linux distributions", "https://feeds.example.org/distributions.rss", epoch - 3600, -1,
        {}};
    const struct {
        const char* name;
        std::int64_t mib;
    } releases[] = {
        {"debian-12.5.0-amd64-netinst.iso", 628},
        {"debian-12.5.0-arm64-netinst.iso", 542},
        {"fedora-workstation-40-x86_64.iso", 2250},
        {"archlinux-2024.05.01-x86_64.iso", 1100},
        {"tails-amd64-6.3.img", 1400},
    };
    // Grows by two days before each use: the first release is 2 days old and the fifth 10, which
    // lists the newest first.
    std::int64_t age = 0;
    for (const auto& release : releases) {
        const std::string name = release.name;
        site.items.push_back({name, "https://feeds.example.org/torrents/" + name + ".torrent",
                              "https://feeds.example.org/releases/" + name, release.mib * kMiB,
                              epoch - (age += 2 * kDay)});
    }
    return site;
}

RssSite podcast_site(std::int64_t epoch) {
    RssSite site{2, "Tidemoor radio", "https://podcast.example.com/feed.xml", epoch - 3600, -1, {}};
    // Newest first, a week apart: episode 42 has 82 MiB and is 7 days old, episode 37 has 77 MiB
    // and is 42 days old.
    for (int episode = 42; episode >= 37; --episode) {
        const std::string number = std::to_string(episode);
        site.items.push_back({"Episode " + number + ": harbour sounds",
                              "https://podcast.example.com/episodes/episode-" + number + ".mp3",
                              "https://podcast.example.com/episodes/" + number,
                              (40 + episode) * kMiB, epoch - (43 - episode) * 7 * kDay});
    }
    return site;
}

}  // namespace

std::vector<RssSite> initial_rss_sites(std::int64_t epoch) {
    return {distributions_site(epoch), podcast_site(epoch)};
}

// Null for an unknown id. The pointer leads into state.rss_sites itself, so changes through it are
// changes to the state.
RssSite* find_rss_site(State& state, std::int64_t id) {
    for (RssSite& site : state.rss_sites) {
        if (site.id == id) return &site;
    }
    return nullptr;
}

// Uses two clocks: last_update is an epoch time, while updating_until counts simulated seconds.
// The items stay as they are, and a refresh during an update starts its two seconds again.
void refresh_rss_site(State& state, RssSite& site) {
    site.last_update = sim_epoch(state);
    site.updating_until = state.sim_seconds + kUpdateSeconds;
}

// Nothing has to end an update, since it is over once the clock passes: refreshed at second 100, a
// site is updating at 101.9 and no longer at 102.
bool rss_site_updating(const State& state, const RssSite& site) {
    return state.sim_seconds < site.updating_until;
}

}  // namespace synods_sim
