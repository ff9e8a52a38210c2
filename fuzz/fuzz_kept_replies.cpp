// Several replies framed one after another on one kept connection, as a
// server sends them: the input describes each reply (status, framing by
// length, chunks or none, header lines, body bytes, chunk sizes and
// extensions, trailers, interim replies before it) and how the bytes arrive
// (piece sizes). Each reply is read by its own reader, in pieces no larger
// than the reader asks for, and must end exactly where the server's did:
// never done before its last byte, always done at it without waiting for
// the connection to close, its body the one sent, nothing left over. When the
// server sends the next reply's first bytes together with the end of one,
// the reader says so (the connection is then not kept).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "http_client/reply_parser.h"

namespace {

using synods::http::Framing;
using synods::http::ReplyReader;
using Progress = ReplyReader::Progress;

constexpr std::uint64_t kLimit = 1 << 20;
constexpr int kMostReplies = 8;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Takes the input a byte or a run of bytes at a time; zeros once it runs out.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool empty() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(std::size_t most) {
        const std::size_t n = std::min<std::size_t>(most, size - std::min(at, size));
        std::string out(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return out;
    }
};

struct Reply {
    std::string wire;  // the bytes the server sends
    std::string body;  // what the reader must hand over
    bool head_request = false;
};

// A header value of visible ASCII and spaces.
std::string value_from(Input& in) {
    std::string v = in.bytes(in.byte() % 24);
    for (char& c : v) c = static_cast<char>(0x20 + static_cast<unsigned char>(c) % 0x5F);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
}

void add_header_lines(Input& in, std::string& wire, const char* eol) {
    static const char* const kNames[] = {"Server",        "Content-Type", "X-Request-Id",
                                         "Cache-Control", "Set-Cookie",   "Connection"};
    for (int n = in.byte() % 4; n > 0; --n) {
        const char* name = kNames[in.byte() % 6];
        const std::string value =
            std::strcmp(name, "Connection") == 0 ? std::string("keep-alive") : value_from(in);
        wire += std::string(name) + ": " + value + eol;
    }
}

std::string hex(std::size_t n, bool upper, int zeros) {
    char text[32];
    std::snprintf(text, sizeof text, upper ? "%zX" : "%zx", n);
    return std::string(static_cast<std::size_t>(zeros), '0') + text;
}

std::string chunked(Input& in, const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t n = std::min<std::size_t>(1 + in.byte() % 64, body.size() - at);
        const std::uint8_t form = in.byte();
        out += hex(n, form & 1, (form >> 1) & 3);
        if (form & 8) out += ";ext=" + std::to_string(form);
        out += "\r\n" + body.substr(at, n) + "\r\n";
        at += n;
    }
    out += "0\r\n";
    if (in.byte() & 1) out += "X-Trailer: " + value_from(in) + "\r\n";
    return out + "\r\n";
}

Reply make_reply(Input& in) {
    Reply r;
    const std::uint8_t shape = in.byte();
    const char* eol = (shape & 0x40) ? "\n" : "\r\n";
    if (shape & 0x20) r.wire += std::string("HTTP/1.1 100 Continue") + eol + eol;
    const int framing = shape % 5;  // length, chunked, 204, 304, HEAD
    static const int kStatuses[] = {200, 201, 202, 400, 403, 404, 500, 502};
    int status = kStatuses[in.byte() % 8];
    if (framing == 2) status = 204;
    if (framing == 3) status = 304;
    r.head_request = framing == 4;
    r.wire += "HTTP/1.1 " + std::to_string(status) + " Reason" + eol;
    add_header_lines(in, r.wire, eol);
    const std::string body = in.bytes(in.byte() % 200);
    if (framing == 0) {
        r.wire += "Content-Length: " + std::to_string(body.size()) + eol + eol + body;
        r.body = body;
    } else if (framing == 1) {
        r.wire += std::string("Transfer-Encoding: chunked") + eol + eol + chunked(in, body);
        r.body = body;
    } else if (framing == 4) {
        // A HEAD's reply names the length of a body it does not send.
        r.wire += "Content-Length: " + std::to_string(body.size() + 7) + eol + eol;
    } else {
        r.wire += eol;
    }
    return r;
}

// Piece sizes of the arrival: 1 to 256 bytes, from the input.
struct Arrival {
    std::uint32_t state;
    std::size_t next() {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 16) % ((state & 1) ? 8 : 256);
    }
};

void check_body(ReplyReader& reader, const Reply& r) {
    const auto& buf = reader.buffer();
    const std::string got = buf.data() ? std::string(buf.data(), buf.size()) : std::string();
    check(got == r.body);
    check(reader.head().keep_alive);
}

// Reads reply `r` from `stream` at `from`; with `coalesce` the pieces may run
// into the next reply, as if the server had sent it early. Returns where the
// next reply starts.
void read_one(const std::string& stream, std::size_t from, const Reply& r, bool coalesce,
              Arrival& arrival) {
    ReplyReader reader(kLimit, r.head_request);
    const std::size_t end = from + r.wire.size();
    const std::size_t available = coalesce ? stream.size() : end;
    std::size_t at = from;
    Progress p = Progress::More;
    while (p == Progress::More && at < available) {
        std::size_t n = std::min({arrival.next(), reader.next_read_size(), available - at});
        char* room = reader.buffer().tail(n);
        check(room != nullptr);
        std::memcpy(room, stream.data() + at, n);
        reader.buffer().commit(n);
        reader.count(n);
        at += n;
        p = reader.advance(false);
        // Not done before the reply's last byte came.
        check(p != Progress::Done || at >= end);
    }
    check(p == Progress::Done);
    check_body(reader, r);
    check(reader.has_extra() == (at > end));
    check(reader.received() == at - from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Input in{data, size};
    const std::uint8_t how = in.byte();
    Arrival arrival{static_cast<std::uint32_t>(in.byte()) | (static_cast<std::uint32_t>(how) << 8)};
    Reply replies[kMostReplies];
    int count = 0;
    std::string stream;
    while (count < kMostReplies && !in.empty()) {
        replies[count] = make_reply(in);
        stream += replies[count].wire;
        ++count;
    }
    std::size_t from = 0;
    for (int i = 0; i < count; ++i) {
        // The last reply has nothing after it to run into.
        const bool coalesce = (how >> (i % 8)) & 1 && i + 1 < count;
        read_one(stream, from, replies[i], coalesce, arrival);
        from += replies[i].wire.size();
    }
    return 0;
}
