// Feeds received bytes to the reply reader (status line, headers, framing,
// chunked decoding), as if the peer closed after them.
#include <cstdint>

#include "http_client/reply_parser.h"

namespace {

// The smallest reply limit a host may set: a claimed Content-Length is
// reserved in full up to the limit, and read_reply() has none.
constexpr std::uint64_t kLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Progress = synods::http::ReplyReader::Progress;
    synods::http::ReplyReader reader(kLimit);
    if (!reader.buffer().append(reinterpret_cast<const char*>(data), size)) return 0;
    reader.count(size);
    Progress p = reader.advance(false);
    if (p == Progress::More) p = reader.advance(true);
    if (p == Progress::More) __builtin_trap();
    if (p == Progress::Failed) {
        if (reader.fault() == synods::http::Fault::None || reader.message().empty())
            __builtin_trap();
        return 0;
    }
    const std::size_t body = reader.buffer().size();
    if (body > size) __builtin_trap();
    if (reader.head().framing == synods::http::Framing::Length && body != reader.head().length)
        __builtin_trap();
    return 0;
}
