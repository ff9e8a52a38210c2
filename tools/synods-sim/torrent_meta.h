// What a torrent file says about its download: the name and the total size. A small bencode
// reader that looks only at the info dictionary and refuses anything malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace synods_sim {

struct TorrentMeta {
    std::string name;
    std::int64_t size = 0;  // "length", or the sum of the "length"s of "files"
};

// The name and size of a bencoded torrent, or nothing when the bytes are not a dictionary
// with an info dictionary that names the download.
std::optional<TorrentMeta> read_torrent_meta(std::string_view bytes);

}  // namespace synods_sim
