// A task's files, trackers and peers, worked out from the task and the simulated time.
#include "task_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "keyed_draws.h"

namespace synods_sim {
namespace {

// What each kind of made-up detail is drawn from, apart from the others.
enum Salt : std::uint64_t { kFilesSalt = 1, kTrackerSalt = 2, kPeerSalt = 3, kSpeedSalt = 4 };

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
// Peers share the task's speed out anew every few simulated seconds.
constexpr double kSpeedWindow = 5;

// A made-up list is a run of neighbours in this table, wrapping at its end, so its entries must
// differ from one another for the list to hold no duplicates.
constexpr std::string_view kTrackerUrls[] = {
    "udp://tracker.example.org:6969/announce",
    "http://tracker.example.net:8080/announce",
    "udp://open.example.com:1337/announce",
    "https://tracker.example.com/announce",
};

// PeerView holds only a string_view of its agent, which works because these literals live as long
// as the program.
constexpr std::string_view kAgents[] = {
    "qBittorrent 4.6.2", "Transmission 4.0.5", "Deluge 2.1.1",
    "libtorrent/2.0.9",  "Tixati 3.19",        "BitTorrent 7.11.0",
};

// Files that come with the main one in a made-up torrent: a name pattern (%s: the title
// without its extension) and the priority a host gave it.
struct Extra {
    const char* pattern;
    std::string_view priority;
};
// A task takes these from the top, so the order decides which extras are common: every made-up set
// has the sample, and only a draw of four reaches the cover.
constexpr Extra kExtras[] = {
    {"sample/%s-sample.mkv", "low"},
    {"%s.nfo", "high"},
    {"subs/%s.en.srt", "normal"},
    {"cover.jpg", "normal"},
};

bool is_transferring(const Task& task) {
    return task.status == Status::downloading || task.status == Status::seeding;
}

// Builds the generator from the seed, the task number, the salt and the item, so a repeated
// request draws the same values again and state.rng is left alone. The window is passed only for
// details that should change as time goes by.
KeyedDraws draws_for(const State& state, const Task& task, Salt salt, std::uint64_t item = 0,
                     std::uint64_t window = 0) {
    return KeyedDraws(
        {state.settings.seed, static_cast<std::uint64_t>(task.number), salt, item, window});
}

std::string_view without_extension(std::string_view title) {
    const auto dot = title.rfind('.');
    // An extension is a dot and at most four characters, and the dot may not come first:
    // "film.mkv" becomes "film", while "film.torrent" and ".nfo" stay whole.
    const bool short_extension =
        dot != std::string_view::npos && dot > 0 && title.size() - dot <= 5;
    return short_extension ? title.substr(0, dot) : title;
}

// Copies the title's bytes straight in rather than through printf, so percent signs or invalid
// UTF-8 in a title pass through unchanged. A pattern without %s comes back as it is.
std::string formatted(const char* pattern, std::string_view stem) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out.append(stem.data(), stem.size());
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::vector<FileView> made_up_files(const State& state, const Task& task) {
    std::vector<FileView> files{{task.title, task.size, 0, "normal"}};
    // From 4 MiB up, a fiftieth of the size is at least 83886 bytes, well above the 1 KiB minimum
    // for an extra.
    if (task.type != "bt" || task.size < 4 * kMiB) return files;
    KeyedDraws draws = draws_for(state, task, kFilesSalt);
    const auto extras = draws.between(1, static_cast<std::int64_t>(std::size(kExtras)));
    const std::string_view stem = without_extension(task.title);
    for (std::int64_t i = 0; i < extras; ++i) {
        const Extra& extra = kExtras[i];
        const std::int64_t size = draws.between(kKiB, std::max(kKiB, task.size / 50));
        // Taking each extra out of the main file keeps the sum at the task's size. Four extras of
        // at most a fiftieth each take no more than 8% of it.
        files.front().size -= size;
        files.push_back({formatted(extra.pattern, stem), size, 0, extra.priority});
    }
    return files;
}

// Each file has the task's share of its own size, the last one the rest.
void share_out_downloaded(const Task& task, std::vector<FileView>& files) {
    // A task of size 0 would otherwise divide by zero.
    const double done = task.size > 0 ? task.downloaded / static_cast<double>(task.size) : 0;
    auto left = static_cast<std::int64_t>(task.downloaded);
    for (std::size_t i = 0; i < files.size(); ++i) {
        FileView& file = files[i];
        const bool last = i + 1 == files.size();
        // With files of 900 and 100 bytes and 505 downloaded, the first gets 454 (454.5 cut down)
        // and the last the remaining 51.
        const auto share =
            last ? left : static_cast<std::int64_t>(static_cast<double>(file.size) * done);
        file.downloaded = std::clamp<std::int64_t>(share, 0, file.size);
        left -= file.downloaded;
    }
}

std::vector<std::string> tracker_urls(const State& state, const Task& task) {
    // An uploaded torrent that lists no trackers keeps its empty list; a magnet without any goes
    // on to the made-up ones.
    if (task.described || !task.trackers.empty()) return task.trackers;
    // Item 99 keeps this draw apart from the per-tracker draws in task_trackers, which use the
    // tracker's index under the same salt; a made-up list has at most three entries.
    KeyedDraws draws = draws_for(state, task, kTrackerSalt, 99);
    const auto count = draws.between(1, 3);
    const auto first = draws.between(0, static_cast<std::int64_t>(std::size(kTrackerUrls)) - 1);
    std::vector<std::string> urls;
    for (std::int64_t i = 0; i < count; ++i) {
        // A first of 3 and a count of 2 give entries 3 and 0.
        urls.emplace_back(
            kTrackerUrls[static_cast<std::size_t>(first + i) % std::size(kTrackerUrls)]);
    }
    return urls;
}

// Uses up three draws of the caller's generator, so the values task_peers draws afterwards depend
// on this number and order staying the same.
std::string peer_address(KeyedDraws& draws) {
    // These ranges, like 2001:db8:: below, are reserved for documentation, so no made-up peer
    // names a real host.
    static constexpr const char* kNetworks[] = {"192.0.2.", "198.51.100.", "203.0.113."};
    const auto network = draws.between(0, 3);
    const auto host = draws.between(1, 254);
    const auto port = draws.between(1024, 65535);
    char text[64];
    // Network 3 has no entry in kNetworks and must be caught before the lookup. The host is
    // written in hex here: 42 becomes "2a".
    if (network == 3) {
        std::snprintf(text, sizeof text, "[2001:db8::%llx]:%lld", static_cast<long long>(host),
                      static_cast<long long>(port));
    } else {
        std::snprintf(text, sizeof text, "%s%lld:%lld", kNetworks[network],
                      static_cast<long long>(host), static_cast<long long>(port));
    }
    return text;
}

// Splits `total` by the weights.
void share_out(std::int64_t total, const std::vector<std::int64_t>& weights,
               std::vector<PeerView>& peers, std::int64_t PeerView::*speed) {
    std::int64_t sum = 0;
    for (const auto weight : weights) sum += weight;
    // With no peers or only zero weights there is nothing to divide by, and the speeds keep their
    // default of 0.
    if (sum == 0) return;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        // A total of 1000 over weights 30 and 10 gives 750 and 250. The weights must be in the
        // same order as the peers, one for each.
        peers[i].*speed = std::llround(static_cast<double>(total) *
                                       static_cast<double>(weights[i]) / static_cast<double>(sum));
    }
}

}  // namespace

std::vector<FileView> task_files(const State& state, const Task& task) {
    std::vector<FileView> files;
    if (task.described) {
        for (const auto& file : task.files) files.push_back({file.path, file.size, 0, "normal"});
    } else {
        files = made_up_files(state, task);
    }
    // Both branches leave the downloaded counts at 0, since the shares can be worked out only once
    // all sizes are settled.
    share_out_downloaded(task, files);
    return files;
}

std::vector<TrackerView> task_trackers(const State& state, const Task& task) {
    std::vector<TrackerView> trackers;
    if (task.type != "bt") return trackers;
    const auto urls = tracker_urls(state, task);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        TrackerView tracker{urls[i], "Not connected", 0, 0, 0};
        if (is_transferring(task)) {
            KeyedDraws draws = draws_for(state, task, kTrackerSalt, i);
            const auto interval = draws.between(900, 1800);
            const auto phase = draws.between(0, interval - 1);
            tracker.status = "Success";
            // Each tracker reports 80 to 120 percent of the swarm, in whole numbers: 10 seeders at
            // 115 percent show as 11.
            tracker.seeds = task.seeders * draws.between(80, 120) / 100;
            tracker.peers = task.total_peers * draws.between(80, 120) / 100;
            const auto now = static_cast<std::int64_t>(state.sim_seconds);
            // Counts down from the interval to 1 and starts over, never showing 0. The phase
            // staggers the trackers: interval 1000, phase 300 and now 950 give 1000 - 250 = 750.
            tracker.update_timer = interval - (now + phase) % interval;
        }
        trackers.push_back(std::move(tracker));
    }
    return trackers;
}

std::vector<PeerView> task_peers(const State& state, const Task& task) {
    std::vector<PeerView> peers;
    if (task.type != "bt" || !is_transferring(task)) return peers;
    const int seeders = connected_seeders(task);
    const int count = seeders + connected_leechers(task);
    // Cutting off the fraction holds the number steady for five simulated seconds: 12.5 seconds
    // fall in window 2.
    const auto window = static_cast<std::uint64_t>(state.sim_seconds / kSpeedWindow);
    std::vector<std::int64_t> down_weights;
    std::vector<std::int64_t> up_weights;
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint64_t>(i);
        // No window here, so the peer at an index keeps its address, agent and pace while time
        // passes; only the speed draws below take one.
        KeyedDraws draws = draws_for(state, task, kPeerSalt, index);
        PeerView peer;
        peer.address = peer_address(draws);
        peer.agent = kAgents[static_cast<std::size_t>(draws.between(0, std::size(kAgents) - 1))];
        const bool seeder = i < seeders;
        const double start = draws.fraction() * 0.9;
        const double pace = 0.0002 + draws.fraction() * 0.002;  // of the whole per second
        // A leecher starting at 0.5 with a pace of 0.001 reaches 0.8 after 300 seconds. The cap
        // keeps it from ever looking like a seeder.
        peer.progress = seeder ? 1.0 : std::min(0.999, start + pace * state.sim_seconds);
        KeyedDraws speed = draws_for(state, task, kSpeedSalt, index, window);
        const auto weight = speed.between(1, 100);
        // At equal draws a seeder delivers three times what a leecher does, and it takes no
        // uploads, having everything already.
        down_weights.push_back(seeder ? 3 * weight : weight);
        up_weights.push_back(seeder ? 0 : weight);
        peers.push_back(std::move(peer));
    }
    share_out(speed_download(state, task), down_weights, peers, &PeerView::speed_download);
    // With no leecher to take them, the uploads go to whoever is there.
    if (seeders == count) up_weights = down_weights;
    share_out(speed_upload(state, task), up_weights, peers, &PeerView::speed_upload);
    return peers;
}

}  // namespace synods_sim
