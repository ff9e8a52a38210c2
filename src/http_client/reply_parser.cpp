// The reply head, its framing and the chunked coding: bytes in, no I/O.
#include "http_client/reply_parser.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "http_client/text_escape.h"

namespace synods::http {

namespace {

constexpr std::size_t kMinRead = 64 * 1024;
constexpr std::size_t kMaxRead = 16 * 1024 * 1024;
constexpr std::uint64_t kUpfront = 64 * 1024 * 1024;
// A body that goes to a sink is read in pieces of this size at most: few
// reads, and few elements cut between two pieces, while the piece stays
// small beside what the sink builds of a large body.
constexpr std::size_t kStreamRead = 1024 * 1024;
// As curl does, a head is at most 100 KiB: no server needs more.
constexpr std::size_t kMaxHead = 100 * 1024;
constexpr const char kNoBoundary[] = "Malformed HTTP response (no header boundary)";

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && (is_ows(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Reads the status code the way strtol does (white space, a sign, digits) but
// never past end, saturating instead of overflowing; 0 without digits.
int read_status(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    long long value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (value < INT_MAX) value = value * 10 + (*p - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

// A Content-Length value: plain decimal digits; a list of equal values (as
// some proxies send) counts as one.
bool read_length(std::string_view value, std::uint64_t* out) {
    bool seen = false;
    std::uint64_t first = 0;
    while (true) {
        std::size_t comma = value.find(',');
        std::string_view item = trim(value.substr(0, comma));
        if (item.empty()) return false;
        std::uint64_t n = 0;
        for (char c : item) {
            if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return false;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (seen && n != first) return false;
        first = n;
        seen = true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    *out = first;
    return true;
}

// The last coding of a Transfer-Encoding value.
std::string_view last_coding(std::string_view value) {
    std::size_t comma = value.rfind(',');
    return trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

bool has_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        if (equals_ignoring_case(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Where the blank line that ends the head is: *block_end is the end of the
// header block, and the result the bytes up to and with the blank line; 0
// when it has not arrived, -1 at a NUL before it.
long long find_head_end(const char* bytes, std::size_t len, std::size_t* block_end) {
    for (std::size_t i = 0; i < len; ++i) {
        if (bytes[i] == '\0') return -1;
        if (bytes[i] != '\n') continue;
        std::size_t next = i + 1;
        if (next < len && bytes[next] == '\r') ++next;
        if (next >= len) return 0;
        if (bytes[next] != '\n') continue;
        *block_end = i > 0 && bytes[i - 1] == '\r' ? i - 1 : i;
        return static_cast<long long>(next + 1);
    }
    return 0;
}

struct Fields {
    bool chunked = false;
    bool other_coding = false;
    bool has_length = false;
    std::uint64_t length = 0;
    bool close = false;
    bool keep_alive = false;
};

// One header line, folded lines already joined; false at a bad length.
bool read_field(std::string_view line, Fields& f) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "transfer-encoding")) {
        f.chunked = equals_ignoring_case(last_coding(value), "chunked");
        f.other_coding = !f.chunked;
    } else if (equals_ignoring_case(name, "content-length")) {
        std::uint64_t n = 0;
        if (!read_length(value, &n) || (f.has_length && n != f.length)) return false;
        f.has_length = true;
        f.length = n;
    } else if (equals_ignoring_case(name, "connection")) {
        f.close = f.close || has_token(value, "close");
        f.keep_alive = f.keep_alive || has_token(value, "keep-alive");
    }
    return true;
}

// Reads the header lines after the status line; false at a bad length. A
// line that starts with white space continues the one before (the obsolete
// folding), so it can never pass for a header of its own.
bool read_fields(std::string_view lines, Fields& f) {
    std::string joined;
    bool have_line = false;
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && is_ows(line.front())) {
            // Folded onto nothing (right after the status line): dropped.
            if (have_line) joined.append(" ").append(trim(line));
            continue;
        }
        if (have_line && !read_field(joined, f)) return false;
        joined.assign(line);
        have_line = true;
    }
    return !have_line || read_field(joined, f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Head

long long parse_head(const char* bytes, std::size_t len, bool no_body, Head& head,
                     const char** problem) {
    std::size_t block_end = 0;
    long long size = find_head_end(bytes, len, &block_end);
    if (size < 0) *problem = kNoBoundary;
    if (size <= 0) return size;

    std::string_view block(bytes, block_end);
    std::size_t line_end = block.find('\n');
    std::string_view status_line = block.substr(0, line_end);
    if (!status_line.empty() && status_line.back() == '\r') status_line.remove_suffix(1);

    Head out;
    out.block.assign(block);
    const bool http = status_line.size() >= 7 && status_line.compare(0, 7, "HTTP/1.") == 0;
    if (http && len > 9) {
        out.status = read_status(bytes + 9, bytes + status_line.size());
        std::size_t reason = status_line.find(' ', 9);
        if (reason != std::string_view::npos) out.reason.assign(trim(status_line.substr(reason)));
    }
    Fields f;
    if (!read_fields(line_end == std::string_view::npos ? "" : block.substr(line_end + 1), f)) {
        *problem = "Malformed HTTP response (invalid Content-Length)";
        return -1;
    }
    const bool http11 = http && status_line.size() > 7 && status_line[7] == '1';
    // Both framings at once: whatever read the body, the connection may
    // not agree on where the next reply starts (RFC 9112, 6.3).
    const bool both_framings = (f.chunked || f.other_coding) && f.has_length;
    out.keep_alive = http && !f.close && !both_framings && (http11 || f.keep_alive);
    if (!http) {
        out.framing = Framing::Close;
    } else if (no_body || out.status == 204 || out.status == 304) {
        out.framing = Framing::Empty;
    } else if (f.chunked) {
        out.framing = Framing::Chunked;
    } else if (f.other_coding || !f.has_length) {
        out.framing = Framing::Close;
    } else {
        out.framing = Framing::Length;
        out.length = f.length;
    }
    if (out.framing == Framing::Close) out.keep_alive = false;
    head = std::move(out);
    return size;
}

// ---------------------------------------------------------------------------
// Chunked coding

// A size line is hex digits, optional white space, optional ";" extensions,
// then CR LF or LF; the data is followed by CR LF or LF. Anything else could
// be read two ways, so it is refused.
ChunkDecoder::Result ChunkDecoder::feed(Buffer& buf) {
    char* data = buf.data();
    const std::size_t end = buf.size();
    while (in_ < end && state_ != State::Done) {
        const char c = data[in_];
        switch (state_) {
            case State::SizeStart:
                if (hex_value(c) < 0) return Result::Malformed;
                remaining_ = 0;
                digits_ = 0;
                state_ = State::Size;
                break;
            case State::Size:
                if (hex_value(c) >= 0) {
                    // Sixteen digits would not fit; no reply is that large.
                    if (++digits_ > 15) return Result::Malformed;
                    remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(hex_value(c));
                    ++in_;
                } else {
                    state_ = State::SizeSpace;
                }
                break;
            case State::SizeSpace:
                if (is_ows(c)) {
                    ++in_;
                } else if (c == ';') {
                    ++in_;
                    state_ = State::Extension;
                } else if (!end_size_line(c)) {
                    return Result::Malformed;
                }
                break;
            case State::Extension:
                if (!end_size_line(c)) ++in_;
                break;
            case State::SizeCr:
                if (c != '\n') return Result::Malformed;
                ++in_;
                state_ = remaining_ == 0 ? State::Trailer : State::Data;
                break;
            case State::Data: {
                std::size_t n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(end - in_)));
                if (out_ != in_) std::memmove(data + out_, data + in_, n);
                out_ += n;
                in_ += n;
                remaining_ -= n;
                if (remaining_ == 0) state_ = State::DataEnd;
                break;
            }
            case State::DataEnd:
                if (c == '\r') {
                    state_ = State::DataEndLf;
                } else if (c == '\n') {
                    state_ = State::SizeStart;
                } else {
                    return Result::Malformed;
                }
                ++in_;
                break;
            case State::DataEndLf:
                if (c != '\n') return Result::Malformed;
                ++in_;
                state_ = State::SizeStart;
                break;
            case State::Trailer:
                ++in_;
                state_ = c == '\n'   ? State::Done
                         : c == '\r' ? State::TrailerCr
                                     : State::TrailerLine;
                break;
            case State::TrailerCr:
                ++in_;
                state_ = c == '\n' ? State::Done : State::TrailerLine;
                break;
            case State::TrailerLine:
                ++in_;
                if (c == '\n') state_ = State::Trailer;
                break;
            case State::Done: break;
        }
    }
    return state_ == State::Done ? Result::Done : Result::More;
}

void ChunkDecoder::drop_decoded(Buffer& buf) {
    buf.erase_front(in_);
    in_ = out_ = 0;
}

// At a CR or LF of a size line: steps over it and moves on. False for any
// other byte.
bool ChunkDecoder::end_size_line(char c) {
    if (c == '\r') {
        state_ = State::SizeCr;
    } else if (c == '\n') {
        state_ = remaining_ == 0 ? State::Trailer : State::Data;
    } else {
        return false;
    }
    ++in_;
    return true;
}

// ---------------------------------------------------------------------------
// Reply

ReplyReader::ReplyReader(std::uint64_t limit, bool no_body, const BodySink* sink)
    : buf_(take_body_buffer()), limit_(limit), no_body_(no_body), sink_(sink) {}

ReplyReader::Progress ReplyReader::fail(Fault fault, std::string message) {
    fault_ = fault;
    message_ = std::move(message);
    return Progress::Failed;
}

std::size_t ReplyReader::next_read_size() const {
    const std::size_t most = streaming_ ? kStreamRead : kMaxRead;
    std::size_t want = std::max(kMinRead, std::min(buf_.size(), most));
    const std::uint64_t had = delivered_ + buf_.size();
    if (have_head_ && head_.framing == Framing::Length && head_.length > had) {
        const std::uint64_t left = head_.length - had;
        want = static_cast<std::size_t>(std::min<std::uint64_t>(left, most));
    }
    // One byte past the limit is enough to know it was passed.
    if (limit_ != 0) {
        const std::uint64_t room = limit_ >= received_ ? limit_ - received_ + 1 : 1;
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, room));
    }
    return std::max<std::size_t>(want, 1);
}

ReplyReader::Progress ReplyReader::advance(bool closed) {
    if (fault_ != Fault::None) return Progress::Failed;
    if (limit_ != 0 && received_ > limit_) {
        char text[64];
        std::snprintf(text, sizeof text, "Reply larger than %llu bytes",
                      static_cast<unsigned long long>(limit_));
        return fail(Fault::TooLarge, text);
    }
    if (!have_head_) {
        Progress p = read_head(closed);
        if (p != Progress::Done) return p;
    }
    return read_body(closed);
}

// Only the bytes that came since the last look are searched for the end of
// the head (or a NUL), so a head that arrives a byte at a time costs no
// more than one that arrives whole.
bool ReplyReader::head_may_be_complete() {
    const std::size_t from = head_scanned_ > 2 ? head_scanned_ - 2 : 0;
    const char* data = buf_.data();
    const std::size_t size = buf_.size();
    head_scanned_ = size;
    for (std::size_t i = from; i < size; ++i) {
        if (data[i] == '\0') return true;
        if (data[i] != '\n') continue;
        std::size_t next = i + 1;
        if (next < size && data[next] == '\r') ++next;
        if (next < size && data[next] == '\n') return true;
    }
    return false;
}

ReplyReader::Progress ReplyReader::read_head(bool closed) {
    static constexpr char kTooLarge[] = "Malformed HTTP response (head larger than 102400 bytes)";
    for (;;) {
        const char* problem = nullptr;
        long long size = head_may_be_complete()
                             ? parse_head(buf_.data(), buf_.size(), no_body_, head_, &problem)
                             : 0;
        if (size < 0) return fail(Fault::NotHttp, problem);
        if (size == 0) {
            // Held bytes without the end of the head: the head is longer.
            if (buf_.size() > kMaxHead) return fail(Fault::NotHttp, kTooLarge);
            if (!closed) return Progress::More;
            if (received_ == 0) return fail(Fault::Receive, "Empty response from server");
            return fail(Fault::NotHttp, kNoBoundary);
        }
        // Also a head that arrived whole in one read.
        if (static_cast<std::size_t>(size) > kMaxHead) return fail(Fault::NotHttp, kTooLarge);
        buf_.erase_front(static_cast<std::size_t>(size));
        head_scanned_ = 0;
        const bool http = head_.block.compare(0, 7, "HTTP/1.") == 0;
        // Nothing asked to switch protocols: what follows is not HTTP.
        if (http && head_.status == 101)
            return fail(Fault::NotHttp, "Unexpected HTTP 101 Switching Protocols");
        // Interim replies (100 Continue, 103 Early Hints) come before the real one.
        if (http && head_.status >= 100 && head_.status < 200) continue;
        have_head_ = true;
        streaming_ = sink_ && sink_->begin(sink_->context, head_.status,
                                           head_.framing == Framing::Length ? head_.length : 0);
        if (head_.framing == Framing::Length) {
            const std::uint64_t head_bytes = received_ - buf_.size();
            if (limit_ != 0 && head_.length > limit_ - std::min(limit_, head_bytes)) {
                char text[64];
                std::snprintf(text, sizeof text, "Reply larger than %llu bytes",
                              static_cast<unsigned long long>(limit_));
                return fail(Fault::TooLarge, text);
            }
            if (streaming_) return Progress::Done;
            // The whole body in one area from the start, so it is not copied
            // as it grows; a claim past kUpfront is believed only as the
            // bytes come.
            const auto upfront =
                static_cast<std::size_t>(std::min<std::uint64_t>(head_.length, kUpfront));
            if (!buf_.reserve(upfront))
                return fail(Fault::Memory, "Out of memory allocating response buffer");
        }
        return Progress::Done;
    }
}

void ReplyReader::deliver(std::size_t len) {
    if (len) sink_->take(sink_->context, buf_.data(), len);
    delivered_ += len;
}

// As read_body(), with each byte of the body handed to the sink as soon as
// it is known to be the body's, so the buffer holds only what is unread.
ReplyReader::Progress ReplyReader::stream_body(bool closed) {
    switch (head_.framing) {
        case Framing::Empty: break;
        case Framing::Length: {
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(buf_.size(), head_.length - delivered_));
            deliver(n);
            extra_ = buf_.size() > n;
            buf_.truncate(0);
            if (delivered_ == head_.length) return Progress::Done;
            if (!closed) return Progress::More;
            char text[96];
            std::snprintf(text, sizeof text, "Reply cut short (%llu of %llu bytes)",
                          static_cast<unsigned long long>(delivered_),
                          static_cast<unsigned long long>(head_.length));
            return fail(Fault::CutShort, text);
        }
        case Framing::Chunked: {
            const ChunkDecoder::Result result = chunks_.feed(buf_);
            if (result == ChunkDecoder::Result::Malformed)
                return fail(Fault::NotHttp, "Malformed HTTP response (invalid chunk size)");
            deliver(chunks_.decoded());
            if (result == ChunkDecoder::Result::Done) {
                extra_ = chunks_.consumed() < buf_.size();
                buf_.truncate(0);
                return Progress::Done;
            }
            chunks_.drop_decoded(buf_);
            if (!closed) return Progress::More;
            if (chunks_.in_trailer()) return Progress::Done;
            return fail(Fault::CutShort, "Reply cut short (chunked body not finished)");
        }
        case Framing::Close:
            deliver(buf_.size());
            buf_.truncate(0);
            return closed ? Progress::Done : Progress::More;
    }
    extra_ = buf_.size() > 0;
    buf_.truncate(0);
    return Progress::Done;
}

ReplyReader::Progress ReplyReader::read_body(bool closed) {
    if (streaming_) return stream_body(closed);
    switch (head_.framing) {
        case Framing::Empty:
            extra_ = buf_.size() > 0;
            buf_.truncate(0);
            return Progress::Done;
        case Framing::Length:
            if (buf_.size() >= head_.length) {
                extra_ = buf_.size() > head_.length;
                buf_.truncate(static_cast<std::size_t>(head_.length));
                return Progress::Done;
            }
            if (!closed) return Progress::More;
            return fail(Fault::CutShort, [&] {
                char text[96];
                std::snprintf(text, sizeof text, "Reply cut short (%zu of %llu bytes)", buf_.size(),
                              static_cast<unsigned long long>(head_.length));
                return std::string(text);
            }());
        case Framing::Chunked:
            switch (chunks_.feed(buf_)) {
                case ChunkDecoder::Result::Malformed:
                    return fail(Fault::NotHttp, "Malformed HTTP response (invalid chunk size)");
                case ChunkDecoder::Result::Done:
                    extra_ = chunks_.consumed() < buf_.size();
                    buf_.truncate(chunks_.decoded());
                    return Progress::Done;
                case ChunkDecoder::Result::More: break;
            }
            if (!closed) return Progress::More;
            // A peer that closes after the last chunk has said all it will.
            if (chunks_.in_trailer()) {
                buf_.truncate(chunks_.decoded());
                return Progress::Done;
            }
            return fail(Fault::CutShort, "Reply cut short (chunked body not finished)");
        case Framing::Close: break;
    }
    return closed ? Progress::Done : Progress::More;
}

ReplyReader::Progress read_reply(const char* bytes, std::size_t len, Head& head, std::string& body,
                                 std::string& problem) {
    ReplyReader reader(0);
    if (!reader.buffer().append(bytes, len)) {
        problem = "Out of memory";
        return ReplyReader::Progress::Failed;
    }
    reader.count(len);
    ReplyReader::Progress p = reader.advance(false);
    if (p == ReplyReader::Progress::More) p = reader.advance(true);
    if (p == ReplyReader::Progress::Failed) {
        problem = reader.message();
        return p;
    }
    head = reader.head();
    body.assign(reader.buffer().data() ? reader.buffer().data() : "", reader.buffer().size());
    return p;
}

}  // namespace synods::http
