// What a task is made of beyond its counters: its files, its trackers and the peers it is
// talking to, as the task API's `file`, `tracker` and `peer` additions show them. Worked out
// from the task and the simulated time when asked, so that a million tasks cost nothing
// extra, and the same seed shows the same swarm.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim_state.h"

namespace synods_sim {

struct FileView {
    std::string name;
    std::int64_t size = 0;
    std::int64_t downloaded = 0;
    std::string_view priority;  // "low", "normal" or "high"
};

struct TrackerView {
    std::string url;
    std::string_view status;  // "Success" while the task transfers, else "Not connected"
    std::int64_t seeds = 0;
    std::int64_t peers = 0;
    std::int64_t update_timer = 0;  // simulated seconds until the next announce
};

struct PeerView {
    std::string address;  // "192.0.2.17:51413", "[2001:db8::2a]:6881"
    std::string_view agent;
    double progress = 0;  // 0 to 1
    std::int64_t speed_download = 0;
    std::int64_t speed_upload = 0;
};

// An uploaded torrent's files as it listed them; a URL's one file, named as its title; for
// other BitTorrent tasks a few made-up ones. Their sizes add up to the task's, and what each
// has downloaded to what the task has.
std::vector<FileView> task_files(const State& state, const Task& task);

// BitTorrent tasks only: an uploaded torrent's announce list, a magnet's `tr` fields, else a
// few made-up trackers.
std::vector<TrackerView> task_trackers(const State& state, const Task& task);

// The peers a downloading or seeding BitTorrent task is connected to (as many as its
// connected seeders and leechers); none otherwise. Their speeds add up to the task's.
std::vector<PeerView> task_peers(const State& state, const Task& task);

}  // namespace synods_sim
