// Feeds received bytes to the reply reader (status line, headers, framing,
// chunked decoding), as if the peer closed after them.
#include <cstdint>
#include <string>

#include "http_client/reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    synods::http::Head head;
    std::string body, problem;
    auto progress =
        synods::http::read_reply(reinterpret_cast<const char*>(data), size, head, body, problem);
    if (progress == synods::http::ReplyReader::Progress::Done && body.size() > size)
        __builtin_trap();
    return 0;
}
