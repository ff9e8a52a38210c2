// Feeds a raw body to the in-place chunked decoder, which must never report
// more decoded bytes than it was given.
#include <cstdint>

#include "fuzz_target.h"
#include "http_client/reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    synods::http::Buffer buf;
    if (!buf.append(reinterpret_cast<const char*>(data), size)) return 0;
    synods::http::ChunkDecoder decoder;
    decoder.feed(buf);
    if (decoder.decoded() > size || decoder.consumed() > size) __builtin_trap();
    return 0;
}
