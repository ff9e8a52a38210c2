// What a torrent file says about its download: the name, the files and their sizes, and the
// trackers. A small bencode reader that looks only at what it needs and refuses anything
// malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synods_sim {

struct TorrentFile {
    std::string path;  // inside the download's folder, components joined by "/"
    std::int64_t size = 0;
};

struct TorrentMeta {
    std::string name;
    std::int64_t size = 0;  // "length", or the sum of the "length"s of "files"
    // A single-file torrent has one, named after the download.
    std::vector<TorrentFile> files;
    // "announce", then the tiers of "announce-list", each URL once, in that order.
    std::vector<std::string> trackers;
};

// What a bencoded torrent says, or nothing when the bytes are not a dictionary with an info
// dictionary that names the download. Names are kept as their bytes, valid UTF-8 or not.
std::optional<TorrentMeta> read_torrent_meta(std::string_view bytes);

}  // namespace synods_sim
