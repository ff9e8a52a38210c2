// Reading an HTTP/1.x reply out of received bytes: the head, its framing, the
// chunked coding. No I/O here, so all of it is tested and fuzzed by feeding
// bytes, whole or in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http_client/buffer.h"
#include "http_client/transport.h"

namespace synods::http {

// How a reply's body ends.
enum class Framing {
    Close,    // at the end of the connection
    Length,   // after Content-Length bytes
    Chunked,  // at the last chunk
    Empty,    // no body at all (HEAD, 204, 304)
};

struct Head {
    int status = 0;      // 0 when the reply does not begin with "HTTP/1."
    std::string reason;  // the reason phrase of the status line
    std::string block;   // status line and header lines, without the blank line
    Framing framing = Framing::Close;
    std::uint64_t length = 0;  // for Framing::Length
    bool keep_alive = false;   // HTTP/1.1 without "Connection: close"
};

// Reads the head out of bytes. Returns the bytes the head takes (header block
// and blank line), 0 when more bytes are needed, or -1 with *problem set when
// the bytes cannot be a head (a NUL before the blank line, a bad
// Content-Length).
long long parse_head(const char* bytes, std::size_t len, bool no_body, Head& head,
                     const char** problem);

// Undoes chunked coding in place, as bytes arrive: data moves down over the
// framing, so the decoded body ends up at the start of the buffer.
class ChunkDecoder {
  public:
    enum class Result { More, Done, Malformed };
    // Decodes what it can of the bytes not yet read, in place; Done once the
    // last chunk and its trailer have been read.
    Result feed(Buffer& buf);
    // The decoded bytes held at the start of the buffer.
    std::size_t decoded() const { return out_; }
    // True once the zero-size chunk was read (the trailer may still follow).
    bool in_trailer() const {
        return state_ == State::Trailer || state_ == State::TrailerCr ||
               state_ == State::TrailerLine;
    }
    // Raw bytes after the end of the coded body, for a caller that reads on.
    std::size_t consumed() const { return in_; }
    // Drops the decoded bytes and the framing read, once the decoded ones
    // were taken: what is left to read moves to the buffer's start.
    void drop_decoded(Buffer& buf);

  private:
    bool end_size_line(char c);

    enum class State {
        SizeStart,
        Size,
        SizeSpace,
        Extension,
        SizeCr,
        Data,
        DataEnd,
        DataEndLf,
        Trailer,
        TrailerCr,
        TrailerLine,
        Done,
    };
    State state_ = State::SizeStart;
    std::uint64_t remaining_ = 0;
    std::size_t in_ = 0;   // next raw byte to read
    std::size_t out_ = 0;  // end of the decoded bytes
    int digits_ = 0;
};

// One reply read out of bytes as they arrive: the caller appends received
// bytes to buffer() and calls advance(); with `closed` when the peer ended
// the connection. On Done the buffer holds exactly the body, unless a sink
// took it as it came (streamed()).
class ReplyReader {
  public:
    enum class Progress { More, Done, Failed };

    // limit: the most reply bytes taken (0: no limit). no_body: the request
    // was HEAD, so the reply has no body whatever its headers say.
    explicit ReplyReader(std::uint64_t limit, bool no_body = false, const BodySink* sink = nullptr);

    Buffer& buffer() { return buf_; }
    Progress advance(bool closed);

    const Head& head() const { return head_; }
    Fault fault() const { return fault_; }
    const std::string& message() const { return message_; }
    // Bytes received so far, heads and framing included.
    std::uint64_t received() const { return received_; }
    // A good size for the next read: what the framing still expects, within
    // sensible bounds.
    std::size_t next_read_size() const;
    // True when bytes past the end of the reply were received.
    bool has_extra() const { return extra_; }
    // Counts bytes the caller just appended (needed for the limit).
    void count(std::size_t bytes) { received_ += bytes; }
    // True when the body went to the sink; body_size() counts its bytes.
    bool streamed() const { return streaming_; }
    std::uint64_t body_size() const { return streaming_ ? delivered_ : buf_.size(); }

  private:
    Progress fail(Fault fault, std::string message);
    Progress read_head(bool closed);
    bool head_may_be_complete();
    Progress read_body(bool closed);
    Progress stream_body(bool closed);
    void deliver(std::size_t len);

    Buffer buf_;
    Head head_;
    ChunkDecoder chunks_;
    std::uint64_t limit_;
    std::uint64_t received_ = 0;
    bool no_body_;
    bool have_head_ = false;
    std::size_t head_scanned_ = 0;  // bytes of a head already searched
    bool extra_ = false;
    const BodySink* sink_;
    bool streaming_ = false;
    std::uint64_t delivered_ = 0;  // body bytes the sink took
    Fault fault_ = Fault::None;
    std::string message_;
};

// Reads a whole reply held in bytes, as if the peer closed after them; for
// tests, fuzzing and benchmarks. On success the head and the body.
ReplyReader::Progress read_reply(const char* bytes, std::size_t len, Head& head, std::string& body,
                                 std::string& problem);

}  // namespace synods::http
