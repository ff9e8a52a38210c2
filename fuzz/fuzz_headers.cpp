// Feeds received bytes to the head parser and to the reply reader, whole and
// in pieces as a slow or bursty server would send them: both must read the
// same reply. The first input byte picks the request kind and the pieces.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "http_client/reply_parser.h"

namespace {

using synods::http::Framing;
using synods::http::Head;
using synods::http::ReplyReader;
using Progress = ReplyReader::Progress;

// Far above any input, so only a Content-Length can pass it, and small enough
// that a claimed length is never reserved in full.
constexpr std::uint64_t kLimit = 1 << 20;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The head ends at its first blank line and depends on nothing after it.
void check_head(const char* bytes, std::size_t len, bool no_body) {
    Head head;
    const char* problem = nullptr;
    const long long size = synods::http::parse_head(bytes, len, no_body, head, &problem);
    if (size < 0) check(problem != nullptr);
    if (size <= 0) return;
    const auto head_len = static_cast<std::size_t>(size);
    check(head_len <= len && head.block.size() < head_len);
    check(std::memcmp(head.block.data(), bytes, head.block.size()) == 0);
    check(head.framing != Framing::Length || !no_body);
    check(head.framing != Framing::Close || !head.keep_alive);

    Head alone;
    check(synods::http::parse_head(bytes, head_len, no_body, alone, &problem) == size);
    check(alone.block == head.block && alone.status == head.status &&
          alone.framing == head.framing && alone.length == head.length);
    Head shorter;
    check(synods::http::parse_head(bytes, head_len - 1, no_body, shorter, &problem) == 0);
}

// Piece sizes: all one byte, or 1 to 64 bytes from a small generator.
struct Pieces {
    std::uint32_t state;
    std::size_t next() {
        if (state == 0) return 1;
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % 64;
    }
};

Progress read_in_pieces(ReplyReader& reader, const char* bytes, std::size_t len, Pieces pieces) {
    Progress p = Progress::More;
    for (std::size_t at = 0; at < len && p == Progress::More;) {
        std::size_t n = pieces.next();
        if (n > len - at) n = len - at;
        char* room = reader.buffer().tail(n);
        check(room != nullptr);
        std::memcpy(room, bytes + at, n);
        reader.buffer().commit(n);
        reader.count(n);
        at += n;
        p = reader.advance(false);
    }
    return p == Progress::More ? reader.advance(true) : p;
}

Progress read_whole(ReplyReader& reader, const char* bytes, std::size_t len) {
    check(reader.buffer().append(bytes, len));
    reader.count(len);
    const Progress p = reader.advance(false);
    return p == Progress::More ? reader.advance(true) : p;
}

std::string body_of(ReplyReader& reader) {
    const auto& buf = reader.buffer();
    return buf.data() ? std::string(buf.data(), buf.size()) : std::string();
}

void check_same_reply(const char* bytes, std::size_t len, bool no_body, Pieces pieces) {
    ReplyReader whole(kLimit, no_body);
    ReplyReader split(kLimit, no_body);
    const Progress a = read_whole(whole, bytes, len);
    const Progress b = read_in_pieces(split, bytes, len, pieces);
    check(a == b && a != Progress::More);
    if (a == Progress::Failed) {
        check(whole.fault() == split.fault() && whole.message() == split.message());
        check(!whole.message().empty());
        return;
    }
    const Head& h = whole.head();
    const Head& s = split.head();
    check(h.status == s.status && h.reason == s.reason && h.block == s.block &&
          h.framing == s.framing && h.length == s.length && h.keep_alive == s.keep_alive);
    const std::string body = body_of(whole);
    check(body == body_of(split) && body.size() <= len);
    if (h.framing == Framing::Length) check(body.size() == h.length);
    if (h.framing == Framing::Empty) check(body.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool no_body = (data[0] & 1) != 0;
    const Pieces pieces{static_cast<std::uint32_t>(data[0] >> 1)};
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t len = size - 1;
    check_head(bytes, len, no_body);
    check_same_reply(bytes, len, no_body, pieces);
    return 0;
}
