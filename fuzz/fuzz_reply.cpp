// Feeds received bytes to the reply reader (status line, headers, framing,
// chunked decoding), as if the peer closed after them. No reply limit here:
// a claimed Content-Length must not be reserved in full.
#include <cstdint>
#include <string>

#include "fuzz_target.h"
#include "http_client/reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Progress = synods::http::ReplyReader::Progress;
    synods::http::Head head;
    std::string body, problem;
    auto progress =
        synods::http::read_reply(reinterpret_cast<const char*>(data), size, head, body, problem);
    if (progress == Progress::More) __builtin_trap();
    if (progress == Progress::Failed && problem.empty()) __builtin_trap();
    if (progress == Progress::Done) {
        if (body.size() > size) __builtin_trap();
        if (head.framing == synods::http::Framing::Length && body.size() != head.length)
            __builtin_trap();
    }
    return 0;
}
