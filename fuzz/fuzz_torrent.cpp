// Feeds arbitrary bytes to the simulator's torrent reader, which must refuse
// what is malformed and give a named download of non-negative size otherwise.
#include <cstdint>
#include <string_view>

#include "fuzz_target.h"
#include "torrent_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto meta = synods_sim::read_torrent_meta(bytes);
    if (meta && (meta->name.empty() || meta->size < 0 || meta->name.size() > size)) {
        __builtin_trap();
    }
    return 0;
}
