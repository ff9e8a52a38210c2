/*
 * Tests the HTTP client from its parser up to whole requests over loopback sockets. The parser
 * tests feed fixed bytes to read_reply(), ReplyReader and ChunkDecoder, and demand the same result
 * however the bytes are cut up. The request tests queue steps on a FakeServer, call http_request()
 * or perform(), then compare the raw bytes the server received or the error text the caller got.
 * Steps are consumed in order, so each request must follow the step meant for it. Small helpers
 * own the response and supply ports, heads and body sinks.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "http_client/reply_parser.h"
#include "http_client/transport.h"
#include "support/fake_server.h"
#include "support/nas.h"
#include "synods.h"

using fake::Action;
using fake::FakeServer;
using fake::Step;

namespace {

// Owns one response and frees it on leaving scope, so an ASSERT that returns early leaks nothing.
// Hand it on by reference as get() does, since a copy would free the same buffers a second time.
struct Exchange {
    int rc = 0;
    http_response resp{};
    std::string err;
    ~Exchange() { http_response_free(&resp); }
    // Built from the stored length rather than up to a NUL, so binary bodies compare whole.
    std::string body() const { return resp.body ? std::string(resp.body, resp.body_len) : ""; }
    std::string headers() const { return resp.headers ? resp.headers : "<null>"; }
};

void get(Exchange& ex, int port, int timeout = 2, const char* host = "127.0.0.1") {
    // The filler shows up in ex.err if the call leaves the message area alone, so a test that
    // expects a text cannot pass on leftovers.
    char err[256] = "untouched";
    ex.rc = http_request("GET", host, port, "/x", nullptr, nullptr, nullptr, 0, timeout, &ex.resp,
                         err, sizeof err);
    ex.err = err;
}

// A port on which nothing listens.
int closed_port() {
    // The zeroed address has port 0, which lets the kernel pick a free one; getsockname() then
    // reads back the number. As listen() is never called and the socket is closed, a connect to
    // that port is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // In and out: it must hold the size of the address area before getsockname() is called.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// One raw reply and what the parser must make of it. A case with problem set expects failure with
// that text, and its status, headers and body are not compared.
struct SplitCase {
    const char* name;
    std::string reply;
    int status;
    std::string headers;
    std::string body;  // or, when problem is set, nothing
    std::string problem = "";
};

// Named by its case, so the test framework never prints the struct's padding.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

// Every SplitCase runs through this fixture as a test of its own. The plain tests below that share
// the name take no parameter and do not use it.
class ReplyBytes : public ::testing::TestWithParam<SplitCase> {};

using Progress = synods::http::ReplyReader::Progress;

// A body sink that keeps what it is given.
struct Collected {
    // Gathers the pieces in the order they arrive, so a lost or repeated piece shows up in the
    // comparison.
    std::string body;
    int begun = 0;
    // Static with a void pointer because the sink holds plain function pointers; self is the
    // address given as the sink's third member. Returning true lets the body go on.
    static bool begin(void* self, int, std::uint64_t) {
        ++static_cast<Collected*>(self)->begun;
        return true;
    }
    static void take(void* self, const char* bytes, std::size_t len) {
        static_cast<Collected*>(self)->body.append(bytes, len);
    }
};

// The reader on the whole reply, and on the same bytes one at a time, as a
// slow server would send them: both read the same.
TEST_P(ReplyBytes, ReadsStatusHeadersAndBody) {
    const SplitCase& c = GetParam();
    synods::http::Head head;
    std::string body, problem;
    // The one-call reading is the reference: the two loops below must end in the same Progress as
    // this one.
    Progress p = synods::http::read_reply(c.reply.data(), c.reply.size(), head, body, problem);
    if (!c.problem.empty()) {
        EXPECT_EQ(p, Progress::Failed);
        EXPECT_EQ(problem, c.problem);
    } else {
        ASSERT_EQ(p, Progress::Done) << problem;
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.block, c.headers);
        EXPECT_EQ(body, c.body);
    }

    // A limit of 0 means none, as replies of over 100 KiB pass through here.
    synods::http::ReplyReader reader(0);
    Progress step = Progress::More;
    for (std::size_t i = 0; i < c.reply.size() && step == Progress::More; ++i) {
        // Each round appends the bytes, reports them with count(), then lets advance() parse. The
        // loop stops as soon as the reader is done or has failed, so bytes after a complete body
        // are never fed.
        ASSERT_TRUE(reader.buffer().append(&c.reply[i], 1));
        reader.count(1);
        step = reader.advance(false);
    }
    // Passing true says that the server has closed. A body framed by close is complete only now, a
    // framed one that still lacks bytes becomes "Reply cut short", and an empty reply, for which
    // the loop never ran, gets its message here.
    if (step == Progress::More) step = reader.advance(true);
    ASSERT_EQ(step, p);
    if (step == Progress::Done) {
        // When the reader is done, its buffer holds the decoded body alone: the head and any chunk
        // framing are gone.
        EXPECT_EQ(std::string(reader.buffer().data(), reader.buffer().size()), c.body);
    } else {
        EXPECT_EQ(reader.message(), c.problem);
    }

    // A sink takes the same body as it comes, whole or a byte at a time,
    // and the buffer keeps none of it.
    for (const std::size_t piece : {c.reply.size(), std::size_t{1}}) {
        // For the empty reply the first piece size is 0. The loop below would then never advance,
        // but its condition is already false at the start.
        Collected taken;
        const synods::http::BodySink sink{Collected::begin, Collected::take, &taken};
        synods::http::ReplyReader streamed(0, false, &sink);
        Progress at = Progress::More;
        for (std::size_t i = 0; i < c.reply.size() && at == Progress::More; i += piece) {
            // The last piece may be shorter than the rest, so it is cut to what remains.
            const std::size_t n = std::min(piece, c.reply.size() - i);
            ASSERT_TRUE(streamed.buffer().append(&c.reply[i], n));
            streamed.count(n);
            at = streamed.advance(false);
        }
        if (at == Progress::More) at = streamed.advance(true);
        ASSERT_EQ(at, p) << piece;
        if (at == Progress::Done) {
            // These checks cover success only. A reply that fails late may already have handed
            // part of its body to the sink, so a failed case compares just the outcome and the
            // message.
            EXPECT_EQ(taken.body, c.body) << piece;
            // The sink is begun exactly once, also when the body turns out empty, as with a 204.
            EXPECT_EQ(taken.begun, 1) << piece;
            EXPECT_TRUE(streamed.streamed());
            EXPECT_EQ(streamed.body_size(), c.body.size());
            EXPECT_EQ(streamed.buffer().size(), 0u);
        } else {
            EXPECT_EQ(streamed.message(), c.problem) << piece;
        }
    }
}

// A complete head of exactly `size` bytes, framed by Content-Length: 2.
std::string head_of_size(std::size_t size) {
    // The start takes 43 bytes and the closing line breaks 4, so for 102400 the padding is 102353
    // bytes. Sizes under 47 would wrap the unsigned subtraction.
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
    return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// The same head as Head::block reports it, without the line end of its last header and the blank
// line.
const std::string kChunkedBlock = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked";

// Names become part of the test names, so they must be unique and use only letters, digits and
// underscores. Replies with a NUL inside carry an explicit length, because a plain literal would
// end there: 19 bytes of head and 3 of body make 22. At the head limit the block is 102396 bytes,
// the four of the closing line breaks being left off. Twenty hex digits need 80 bits, more than a
// 64-bit size can hold.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyBytes,
    ::testing::Values(
        SplitCase{"crlf", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200,
                  "HTTP/1.1 200 OK\r\nContent-Length: 2", "hi"},
        SplitCase{"lf_only", "HTTP/1.0 404 Not Found\nX: y\n\nbody", 404,
                  "HTTP/1.0 404 Not Found\nX: y", "body"},
        // The head ends at its first blank line, whatever the body holds.
        SplitCase{"first_blank_line_ends_the_head", "HTTP/1.1 200 OK\nA: b\n\nxx\r\n\r\nyy", 200,
                  "HTTP/1.1 200 OK\nA: b", "xx\r\n\r\nyy"},
        SplitCase{"not_http", "ICY 200 OK\r\n\r\npayload", 0, "ICY 200 OK", "payload"},
        SplitCase{"status_line_only_ten_bytes", "HTTP/1.1 5\r\n\r\n", 5, "HTTP/1.1 5", ""},
        SplitCase{"short_status_line", "HTTP/1.\r\n\r\nz", 0, "HTTP/1.", "z"},
        SplitCase{"body_with_nul", std::string("HTTP/1.1 200 OK\r\n\r\na\0b", 22), 200,
                  "HTTP/1.1 200 OK", std::string("a\0b", 3)},
        SplitCase{"length_stops_the_body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
                  200, "HTTP/1.1 200 OK\r\nContent-Length: 3", "abc"},
        SplitCase{"chunked_crlf", kChunkedHead + "3\r\nabc\r\n2;x=1\r\nde\r\n0\r\n\r\n", 200,
                  kChunkedBlock, "abcde"},
        SplitCase{"chunked_lf",
                  "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n2\nde\n0\n\n", 200,
                  "HTTP/1.1 200 OK\nTransfer-Encoding: chunked", "abcde"},
        SplitCase{"chunked_with_trailer", kChunkedHead + "1\r\nq\r\n0\r\nX-T: 1\r\n\r\n", 200,
                  kChunkedBlock, "q"},
        SplitCase{"chunked_closed_after_last_chunk", kChunkedHead + "1\r\nq\r\n0\r\n", 200,
                  kChunkedBlock, "q"},
        SplitCase{"chunked_other_case",
                  "HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\n1\r\nq\r\n0\r\n\r\n", 200,
                  "HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED", "q"},
        SplitCase{"chunked_without_space",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n1\r\nq\r\n0\r\n\r\n", 200,
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked", "q"},
        SplitCase{
            "chunked_last_of_codings",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding:  gzip, chunked \r\n\r\n1\r\nq\r\n0\r\n\r\n", 200,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding:  gzip, chunked ", "q"},
        SplitCase{"chunked_not_last_reads_to_close",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n1\r\nq", 200,
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip", "1\r\nq"},
        SplitCase{"chunked_wins_over_length",
                  "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "1\r\nq\r\n0\r\n\r\n",
                  200, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked", "q"},
        SplitCase{"interim_replies_are_skipped",
                  "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
                  "HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nk",
                  201, "HTTP/1.1 201 Created\r\nContent-Length: 1", "k"},
        SplitCase{"switching_protocols_is_refused",
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n"
                  "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nk",
                  0, "", "", "Unexpected HTTP 101 Switching Protocols"},
        // A folded line continues the header before it; it is no header of
        // its own, whatever it looks like.
        SplitCase{"folded_line_joins_the_one_before",
                  "HTTP/1.1 200 OK\r\nX-Note: a\r\n Content-Length: 1\r\n\r\nabc", 200,
                  "HTTP/1.1 200 OK\r\nX-Note: a\r\n Content-Length: 1", "abc"},
        SplitCase{"folded_coding_is_read_whole",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip,\r\n\tchunked\r\n\r\n"
                  "1\r\nq\r\n0\r\n\r\n",
                  200, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip,\r\n\tchunked", "q"},
        SplitCase{"folded_length_is_read_whole",
                  "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n 2\r\n\r\nabc", 0, "", "",
                  "Malformed HTTP response (invalid Content-Length)"},
        SplitCase{"no_content_has_no_body", "HTTP/1.1 204 No Content\r\n\r\n", 204,
                  "HTTP/1.1 204 No Content", ""},
        SplitCase{"equal_lengths_count_once",
                  "HTTP/1.1 200 OK\r\nContent-Length: 1, 1\r\ncontent-length:1\r\n\r\nk", 200,
                  "HTTP/1.1 200 OK\r\nContent-Length: 1, 1\r\ncontent-length:1", "k"},
        SplitCase{"length_cut_short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, "", "",
                  "Reply cut short (3 of 10 bytes)"},
        SplitCase{"chunk_longer_than_data", kChunkedHead + "a\r\nabc", 0, "", "",
                  "Reply cut short (chunked body not finished)"},
        SplitCase{"chunk_size_not_hex", kChunkedHead + "3\r\nabc\r\nzz\r\nde\r\n", 0, "", "",
                  "Malformed HTTP response (invalid chunk size)"},
        SplitCase{"chunk_size_too_large", kChunkedHead + "ffffffffffffffffffff\r\nxy", 0, "", "",
                  "Malformed HTTP response (invalid chunk size)"},
        SplitCase{"length_not_a_number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nx", 0, "",
                  "", "Malformed HTTP response (invalid Content-Length)"},
        SplitCase{"length_negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nx", 0, "", "",
                  "Malformed HTTP response (invalid Content-Length)"},
        SplitCase{"lengths_disagree",
                  "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy", 0, "", "",
                  "Malformed HTTP response (invalid Content-Length)"},
        SplitCase{"no_boundary", "no boundary here", 0, "", "",
                  "Malformed HTTP response (no header boundary)"},
        SplitCase{"nul_in_head", std::string("HTTP/1.1 200\0\r\n\r\n", 17), 0, "", "",
                  "Malformed HTTP response (no header boundary)"},
        SplitCase{"nothing", "", 0, "", "", "Empty response from server"},
        // The head (its blank line included) may take 100 KiB, not a byte more.
        SplitCase{"head_at_the_limit", head_of_size(102400) + "ok", 200,
                  head_of_size(102400).substr(0, 102396), "ok"},
        SplitCase{"head_past_the_limit", head_of_size(102401) + "ok", 0, "", "",
                  "Malformed HTTP response (head larger than 102400 bytes)"},
        // A head that never ends is refused once it passes 100 KiB.
        SplitCase{"endless_head", "HTTP/1.1 200 OK\r\nX: " + std::string(110 * 1024, 'h'), 0, "",
                  "", "Malformed HTTP response (head larger than 102400 bytes)"}),
    [](const auto& test) { return std::string(test.param.name); });

// HTTP/1.1 keeps the connection unless told to close, and HTTP/1.0 closes it unless told to keep
// it. Either way the reply also needs one clear framing, or the connection cannot be used again.
TEST(ReplyBytes, ReasonPhraseAndKeepAlive) {
    struct Case {
        std::string reply;
        const char* reason;
        bool keep_alive;
    } cases[] = {
        {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", "Bad Gateway", true},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", "OK", false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "OK", false},
        {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", "OK", true},
        // Framed by close, a reply cannot leave the connection open.
        {"HTTP/1.1 200 OK\r\n\r\n", "OK", false},
        // Two framings: where the next reply starts is anyone's guess.
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "1\r\nq\r\n0\r\n\r\n",
         "OK", false},
    };
    for (const Case& c : cases) {
        synods::http::Head head;
        std::string body, problem;
        ASSERT_EQ(synods::http::read_reply(c.reply.data(), c.reply.size(), head, body, problem),
                  Progress::Done);
        EXPECT_EQ(head.reason, c.reason) << c.reply;
        EXPECT_EQ(head.keep_alive, c.keep_alive) << c.reply;
    }
}

// The limit counts the whole reply, head included, and not just the body.
TEST(ReplyBytes, LimitStopsAReplyAtOnce) {
    // Known from the head: nothing of the body is needed to refuse it.
    synods::http::ReplyReader by_length(100);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    ASSERT_TRUE(by_length.buffer().append(head.data(), head.size()));
    // The reader does not look at the buffer to learn how much came in; the bytes have to be
    // counted explicitly after each append.
    by_length.count(head.size());
    EXPECT_EQ(by_length.advance(false), Progress::Failed);
    EXPECT_EQ(by_length.message(), "Reply larger than 100 bytes");
    EXPECT_EQ(by_length.fault(), synods::http::Fault::TooLarge);

    // Framed by close: refused once one byte past the limit came.
    synods::http::ReplyReader by_close(100);
    const std::string open = "HTTP/1.1 200 OK\r\n\r\n";
    ASSERT_TRUE(by_close.buffer().append(open.data(), open.size()));
    by_close.count(open.size());
    // The head is 19 bytes and names no length, so nothing can be refused yet.
    ASSERT_EQ(by_close.advance(false), Progress::More);
    // The reader asks for at most 100 - 19 + 1 = 82 more bytes: enough to notice that the limit is
    // passed without taking in much beyond it.
    EXPECT_LE(by_close.next_read_size(), 100 - open.size() + 1);
    // 82 bytes bring the total to 101, the first size that is too large.
    const std::string rest(100 - open.size() + 1, 'x');
    ASSERT_TRUE(by_close.buffer().append(rest.data(), rest.size()));
    by_close.count(rest.size());
    EXPECT_EQ(by_close.advance(false), Progress::Failed);
    EXPECT_EQ(by_close.message(), "Reply larger than 100 bytes");
}

// Every input is fed one byte at a time, so each place where a network read could end is covered.
// Chunk data must be followed directly by a line end, which is why "4", "abcd" and then "0" is
// malformed although abcd was already decoded.
TEST(ChunkDecoder, DecodesInPlaceAsBytesArrive) {
    using Result = synods::http::ChunkDecoder::Result;
    struct Case {
        std::string raw;
        std::string decoded;  // so far, also when the coding turns out malformed
        // The result after the last byte fed. More means the input ended in the middle, as with
        // "3" alone, where further digits could still follow.
        Result result;
    } cases[] = {
        {"3\r\nabc\r\n0\r\n\r\n", "abc", Result::Done},
        {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789", Result::Done},
        // White space after the size, and extensions, are part of the line.
        {"3 \t;name=\"a b\"\r\nabc\n0;x\n\n", "abc", Result::Done},
        {"3;\r\nabc\r\n0\r\n\r\n", "abc", Result::Done},
        {"3", "", Result::More},
        {"3\r", "", Result::More},
        {"", "", Result::More},
        {"-1\r\nabc", "", Result::Malformed},
        // Anything else could be read two ways.
        {"0x3\r\nabc\r\n0\r\n\r\n", "", Result::Malformed},
        {"5 6\r\nabcde\r\n0\r\n\r\n", "", Result::Malformed},
        {"  4\r\nabcd\r\n0\r\n\r\n", "", Result::Malformed},
        {"4\r\nabcd0\r\n\r\n", "abcd", Result::Malformed},
        {"4\r\nabcd\rx0\r\n\r\n", "abcd", Result::Malformed},
        {"4\rx\r\nabcd\r\n0\r\n\r\n", "", Result::Malformed},
        {"4 ;x\r\r\nabcd\r\n0\r\n\r\n", "", Result::Malformed},
    };
    for (const Case& c : cases) {
        // Decoder and buffer belong together for the whole case: the decoder keeps its position in
        // this buffer between calls.
        synods::http::Buffer buf;
        synods::http::ChunkDecoder decoder;
        synods::http::ChunkDecoder::Result r = synods::http::ChunkDecoder::Result::More;
        for (char byte : c.raw) {
            ASSERT_TRUE(buf.append(&byte, 1));
            r = decoder.feed(buf);
            // Done and Malformed are final, so the remaining bytes are not fed and r keeps the
            // verdict.
            if (r != synods::http::ChunkDecoder::Result::More) break;
        }
        EXPECT_EQ(r, c.result) << c.raw;
        // Decoded bytes are moved to the front of the buffer, and decoded() says how many there
        // are. When nothing was ever appended the buffer may have no memory, hence the empty text
        // in place of null.
        EXPECT_EQ(std::string(buf.data() ? buf.data() : "", decoder.decoded()), c.decoded) << c.raw;
    }
}

// A null method is sent as GET and a null path as "/". Null cookie, content type and body add no
// lines at all.
TEST(HttpRequest, SendsTheExactHeadWithoutOptionalLines) {
    FakeServer server;
    server.push(fake::json("{}"));
    http_response resp{};
    char err[256];
    ASSERT_EQ(http_request(nullptr, "127.0.0.1", server.port(), nullptr, nullptr, nullptr, nullptr,
                           0, 2, &resp, err, sizeof err),
              0);
    http_response_free(&resp);
    // Comparing the raw bytes checks the order of the lines and the absence of extra ones, which
    // looking up single headers would miss.
    EXPECT_EQ(server.last_request().raw,
              "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
                  fake::kUserAgent +
                  "Connection: "
                  "close\r\n\r\n");
}

TEST(HttpRequest, SendsCookieContentTypeLengthAndBodyBytes) {
    FakeServer server;
    server.push(fake::json("{}"));
    // The length is given because the body has a NUL in it; all five bytes must arrive, and
    // Content-Length must say 5.
    const std::string body("a\0b=c", 5);
    http_response resp{};
    // An empty cookie differs from a null one: it still produces a "Cookie: " line. The call also
    // has to work with no message area.
    ASSERT_EQ(http_request("POST", "127.0.0.1", server.port(), "/p?q=1", "", "text/plain",
                           body.data(), body.size(), 2, &resp, nullptr, 0),
              0);
    http_response_free(&resp);
    EXPECT_EQ(server.last_request().raw,
              "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
                  fake::kUserAgent +
                  "Connection: "
                  "close\r\nCookie: \r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n" +
                  body);
}

// Each row spoils a different argument, with a full line break, a lone \n or a lone \r. One such
// byte would let the value start a header line of its own.
TEST(HttpRequest, RefusesLineBreaksInHeaderTextAndSendsNothing) {
    FakeServer server;
    const char* bad = "x\r\nInjected: 1";
    struct Args {
        const char *method, *host, *path, *cookie, *type;
    } cases[] = {
        {bad, "127.0.0.1", "/", nullptr, nullptr},
        {"GET", "127.0.0.1\n", "/", nullptr, nullptr},
        {"GET", "127.0.0.1", "/a\nb", nullptr, nullptr},
        {"GET", "127.0.0.1", "/", bad, nullptr},
        {"GET", "127.0.0.1", "/", nullptr, "text/plain\r"},
    };
    for (const Args& a : cases) {
        http_response resp{};
        char err[256];
        // The port is one that answers, so a refusal can only come from the check of the text and
        // not from a failed connection.
        EXPECT_EQ(http_request(a.method, a.host, server.port(), a.path, a.cookie, a.type, nullptr,
                               0, 2, &resp, err, sizeof err),
                  -1);
        EXPECT_STREQ(err, "Invalid character in request header");
        EXPECT_EQ(resp.headers, nullptr);
    }
    // The server sees requests in order: the one sound request is the first.
    server.push(fake::json("{}"));
    Exchange after;
    get(after, server.port());
    ASSERT_EQ(after.rc, 0) << after.err;
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.last_request().target, "/x");
}

// The target is 10001 bytes and the cookie 3003, so a head built in a small fixed area would come
// out cut.
TEST(HttpRequest, LongPathsAndCookiesAreSentWhole) {
    FakeServer server;
    server.push(fake::json("{}"));
    std::string path = "/" + std::string(10000, 'p');
    std::string cookie = "id=" + std::string(3000, 'c');
    http_response resp{};
    ASSERT_EQ(http_request("GET", "127.0.0.1", server.port(), path.c_str(), cookie.c_str(), nullptr,
                           nullptr, 0, 2, &resp, nullptr, 0),
              0);
    http_response_free(&resp);
    fake::Request req = server.last_request();
    EXPECT_EQ(req.target, path);
    EXPECT_EQ(req.header("Cookie"), cookie);
}

// Every failure must leave the response record empty, whether it comes from the argument check or
// from the connection.
TEST(HttpRequest, FailuresLeaveTheRecordClearedWithTheirMessage) {
    struct Case {
        const char* host;
        int port;
        std::string expected;
    };
    // Adding 65536 to this port gives the same number once cut to 16 bits. A client that did not
    // check the range would report a refused connection instead of an invalid port.
    int dead = closed_port();
    Case cases[] = {
        {nullptr, 80, "Invalid host or port"},
        {"127.0.0.1", 0, "Invalid host or port"},
        {"127.0.0.1", -3, "Invalid host or port"},
        // Past 65535 a port would wrap to another on the wire.
        {"127.0.0.1", 65536, "Invalid port 65536 (1 to 65535)"},
        {"127.0.0.1", dead + 65536,
         "Invalid port " + std::to_string(dead + 65536) + " (1 to 65535)"},
        {"127.0.0.1", dead,
         "Failed to connect to 127.0.0.1:" + std::to_string(dead) + ": Connection refused"},
    };
    for (const Case& c : cases) {
        Exchange ex;
        // A leftover value from an earlier use; the check for 0 below shows that the call clears
        // the record even when it fails.
        ex.resp.status_code = 7;
        get(ex, c.port, 2, c.host);
        EXPECT_EQ(ex.rc, -1);
        EXPECT_EQ(ex.err, c.expected);
        EXPECT_EQ(ex.resp.status_code, 0);
        EXPECT_EQ(ex.resp.body, nullptr);
        EXPECT_EQ(ex.resp.headers, nullptr);
        EXPECT_EQ(ex.resp.body_len, 0u);
    }
    Exchange empty_host;
    get(empty_host, 80, 2, "");
    EXPECT_EQ(empty_host.rc, -1);
    // Only the start is compared, since the rest of the text comes from the system's resolver and
    // varies.
    EXPECT_EQ(empty_host.err.rfind("DNS lookup failed for : ", 0), 0u) << empty_host.err;
}

// The size the core checks limits with is the size of the head that goes
// out, byte for byte.
TEST(RequestHead, SizeIsTheSizeOfTheBytesSent) {
    // One server listens on IPv4 and the other on IPv6, because the rows use hosts of both
    // families.
    FakeServer v4;
    FakeServer v6(true);
    const std::string body = "a=1&b=2";
    struct Case {
        const char* host;
        FakeServer& server;
        const char* cookie;
        const char* content_type;
        bool with_body;
        bool keep_alive;
        // Spells out the optional lines in the order they go out: Connection, Cookie,
        // Content-Type, Content-Length.
        std::string lines;  // after the request line and Host
    } cases[] = {
        {"127.0.0.1", v4, nullptr, nullptr, false, false, "Connection: close\r\n"},
        {"::1", v6, "id=S; did=D", nullptr, false, true,
         "Connection: keep-alive\r\nCookie: id=S; did=D\r\n"},
        {"[::1]", v6, "", "text/plain", true, false,
         "Connection: close\r\nCookie: \r\nContent-Type: text/plain\r\nContent-Length: 7\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        c.server.push(fake::json("{}"));
        synods::http::Request rq;
        rq.method = c.with_body ? "POST" : "GET";
        rq.host = c.host;
        rq.port = c.server.port();
        rq.path = "/webapi/entry.cgi?x=1";
        rq.cookie = c.cookie;
        rq.content_type = c.content_type;
        // The request only points at the body, so the string has to outlive perform().
        rq.body = c.with_body ? body.data() : nullptr;
        rq.body_len = c.with_body ? body.size() : 0;
        rq.keep_alive = c.keep_alive;
        synods::http::Reply reply;
        synods::http::Failure failure;
        ASSERT_TRUE(synods::http::perform(rq, reply, failure)) << failure.message;
        // A bare IPv6 literal gets brackets in the Host line, since its colons would otherwise run
        // into the one before the port. "[::1]" has them already and must not get a second pair.
        const std::string host = c.host[0] == ':' ? "[" + std::string(c.host) + "]" : c.host;
        const std::string head = std::string(rq.method) + " /webapi/entry.cgi?x=1 HTTP/1.1\r\n" +
                                 "Host: " + host + ":" + std::to_string(rq.port) + "\r\n" +
                                 fake::kUserAgent + c.lines + "\r\n";
        const std::string sent = c.server.last_request().raw;
        EXPECT_EQ(sent, head + (c.with_body ? body : ""));
        // The computed size covers the head with its blank line but not the body, although the
        // last row sends one.
        EXPECT_EQ(synods::http::request_head_size(rq), head.size());
    }
    // One row asks for keep-alive, so a connection may still be open; this runs while both servers
    // exist.
    synods::http::close_kept(0);
}

// The steps are queued first and consumed in the same order, so each expected text belongs to the
// step at its position.
TEST(HttpRequest, MisbehavingServers) {
    FakeServer server;
    server.push(Step{Action::CloseAtOnce, "", 0});
    server.push(Step{Action::Reply, "no boundary here", 0});
    // The length of 17 keeps the NUL and the line breaks after it in the reply; without it the
    // text would stop at "200".
    server.push(Step{Action::Reply, std::string("HTTP/1.1 200\0\r\n\r\n", 17), 0});
    server.push(Step{Action::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", 0});
    for (const char* expected :
         {"Empty response from server", "Malformed HTTP response (no header boundary)",
          "Malformed HTTP response (no header boundary)", "Reply cut short (3 of 9 bytes)"}) {
        Exchange ex;
        get(ex, server.port());
        EXPECT_EQ(ex.rc, -1);
        EXPECT_EQ(ex.err, expected);
        // The last reply did deliver three body bytes, but a body that was cut short is not handed
        // out.
        EXPECT_EQ(ex.resp.body, nullptr);
    }
}

// A framed reply is complete when its last byte came, whether or not the
// server closes; a reply framed by close that stalls is a failure.
TEST(HttpRequest, ReplyHeldOpenEndsByItsFraming) {
    // The two timeouts differ on purpose: the first request has time to spare and must return
    // through its framing, while the second must run into its limit of one second.
    FakeServer server;
    server.push(
        Step{Action::ReplyAndHold, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ncomplete", 1500});
    server.push(Step{Action::ReplyAndHold, "HTTP/1.1 200 OK\r\n\r\npartial", 2500});
    Exchange framed;
    get(framed, server.port(), 3);
    ASSERT_EQ(framed.rc, 0) << framed.err;
    // Content-Length is 7 and the server sends the 8 bytes of "complete", so the last letter is
    // not part of the body.
    EXPECT_EQ(framed.body(), "complet");
    Exchange unframed;
    get(unframed, server.port(), 1);
    EXPECT_EQ(unframed.rc, -1);
    EXPECT_EQ(unframed.err, "Timed out after 1 seconds waiting for the reply");
}

// With or without brackets the caller reaches the same address, and the Host line has exactly one
// pair either way.
TEST(HttpRequest, SpeaksToIpv6Literals) {
    FakeServer server(true);
    for (const char* host : {"::1", "[::1]"}) {
        server.push(fake::json("{}"));
        Exchange ex;
        get(ex, server.port(), 2, host);
        ASSERT_EQ(ex.rc, 0) << ex.err;
        EXPECT_EQ(server.last_request().header("Host"), "[::1]:" + std::to_string(server.port()));
    }
}

// A server may refuse an upload before reading it and close; its answer is
// what the caller gets, not the failed send.
TEST(HttpRequest, AReplyThatComesWhileSendingIsKept) {
    FakeServer server;
    server.push(Step{Action::ReplyEarly,
                     "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 4\r\n\r\nbig!", 300});
    // 32 MiB is far more than the socket buffers take, so the client is still sending when the
    // answer arrives.
    std::string body(32 * 1024 * 1024, 'b');
    Exchange ex;
    char err[256];
    ex.rc = http_request("POST", "127.0.0.1", server.port(), "/up", nullptr, nullptr, body.data(),
                         body.size(), 2, &ex.resp, err, sizeof err);
    // The broken send must not turn into an error once a complete reply was received.
    ASSERT_EQ(ex.rc, 0) << err;
    EXPECT_EQ(ex.resp.status_code, 413);
    EXPECT_EQ(ex.body(), "big!");
}

TEST(HttpRequest, LargeReplyArrivesWhole) {
    FakeServer server;
    // The odd 17 bytes keep the size from being a multiple of common buffer sizes, so the last
    // read is a partial one.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    // Letters at every 4099th byte mark positions in the run of x. As 4099 does not line up with
    // blocks of 4096, a block that is lost, repeated or swapped changes the text.
    for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
    server.push(fake::json(big));
    Exchange ex;
    get(ex, server.port());
    ASSERT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.body(), big);
}

// The area of 8 bytes takes 7 characters and the terminator, so "Invalid host or port" comes back
// as "Invalid".
TEST(HttpRequest, MessagesAreCutToTheCallersArea) {
    char err[8];
    http_response resp{};
    EXPECT_EQ(http_request("GET", nullptr, 1, "/", nullptr, nullptr, nullptr, 0, 1, &resp, err,
                           sizeof err),
              -1);
    EXPECT_STREQ(err, "Invalid");
    // A null area must not be written to, even when the size passed with it says there is room.
    EXPECT_EQ(
        http_request("GET", nullptr, 1, "/", nullptr, nullptr, nullptr, 0, 1, &resp, nullptr, 100),
        -1);
}

// A peer that closes without reading makes the body send fail; that must be a
// failure value, not a SIGPIPE that ends the host process.
TEST(HttpRequest, SendToAClosedPeerFailsWithoutSignal) {
    // Uses a socket of its own rather than the fake server, since the test needs control over how
    // the connection is closed.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the thread runs, so the client's connect succeeds even if accept()
    // is called later.
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Accepts a single connection and waits for a full 1024 bytes, which the head alone does not
    // fill, so by then some of the body is on its way.
    std::thread closer([fd] {
        int c = ::accept(fd, nullptr, nullptr);
        // Once the client is busy sending, reset rather than close gracefully.
        char first[1024];
        (void)::recv(c, first, sizeof first, MSG_WAITALL);
        // Lingering switched on with a time of zero makes close() send a reset and drop unsent
        // data. The client's later sends then fail.
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c);
    });
    // Large enough that it cannot all sit in the socket buffers, so part of it is still unsent
    // when the reset arrives.
    std::string body(32 * 1024 * 1024, 'b');
    http_response resp{};
    char err[256];
    int rc = http_request("POST", "127.0.0.1", ntohs(addr.sin_port), "/", nullptr, nullptr,
                          body.data(), body.size(), 2, &resp, err, sizeof err);
    // The thread uses fd for accept(), so it must have ended before the listening socket is
    // closed.
    closer.join();
    ::close(fd);
    EXPECT_EQ(rc, -1);
    // Which of the two sends notices the reset depends on timing, so either message is accepted.
    EXPECT_TRUE(std::strcmp(err, "Failed to send request body") == 0 ||
                std::strcmp(err, "Failed to send request headers") == 0)
        << err;
}

// Works byte by byte: the accented letter is two bytes and becomes %C3%A9. Hex digits are upper
// case, and a space becomes %20, not a plus sign.
TEST(UrlEncode, EncodesEverythingButUnreserved) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b+c/\xC3\xA9", "a%20b%2Bc%2F%C3%A9"},
        {"Az09-._~", "Az09-._~"},
        {"%&=,", "%25%26%3D%2C"},
        {"\x7F\x01", "%7F%01"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        // The caller owns the result and releases it with free(). Null input gives an empty
        // string, which has to be freed just the same.
        char* out = http_url_encode(c.in);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.out);
        std::free(out);
    }
}

TEST(ResponseFree, NullAndRepeatedCallsAreHarmless) {
    http_response_free(nullptr);
    http_response resp{};
    resp.status_code = 200;
    // The buffers come from malloc because http_response_free() releases them, as it does those a
    // request filled in.
    resp.body = static_cast<char*>(std::malloc(4));
    resp.headers = static_cast<char*>(std::malloc(4));
    resp.body_len = 3;
    http_response_free(&resp);
    // The pointers are set to null and the counts to zero, and this is what makes the second call
    // below a no-op instead of a double free.
    EXPECT_EQ(resp.body, nullptr);
    EXPECT_EQ(resp.headers, nullptr);
    EXPECT_EQ(resp.body_len, 0u);
    EXPECT_EQ(resp.status_code, 0);
    http_response_free(&resp);
}

}  // namespace
