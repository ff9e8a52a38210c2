// Hostile and broken servers against a DSM operation: every call ends within
// its bounds, with a message and a kind a host can act on.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "support/nas.h"

namespace {

using fake::Action;
using fake::Step;
using Clock = std::chrono::steady_clock;

// The NAS envelope around one info object. ds_info() hands back only the data part, so the tests
// compare its result with {"version":"3.9"} and not with this whole text.
constexpr const char kInfo[] = R"({"success":true,"data":{"version":"3.9"}})";

// Each header in lines must bring its own \r\n, because the \r\n added here is the blank line that
// ends the head. head("") therefore yields a reply with neither a length nor chunked coding.
std::string head(const std::string& lines) {
    return "HTTP/1.1 200 OK\r\n" + lines + "\r\n";
}

struct Hostile {
    const char* name;
    Step step;
    // The expected ds_last_error_kind(). In the table, an expired deadline or an HTTP error page
    // counts as DS_ERR_TRANSPORT, a reply that breaks its framing or cannot be parsed as
    // DS_ERR_PROTOCOL, and an error code in a JSON body as DS_ERR_NAS.
    int kind;
    std::string error;  // "" for a call that succeeds
    // Upper bound on the measured wall time. The rows that hold the connection for 3000 ms allow
    // only 2 seconds, so they pass only if the call returns once the body is complete, without
    // waiting for the close.
    double max_seconds;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Hostile. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Hostile& c, std::ostream* os) {
    *os << c.name;
}

// Serves both the table-driven TEST_P and the plain TEST_F cases below. The TEST_F cases have no
// parameter and must not call GetParam().
class HostileServer : public fake::NasTest, public ::testing::WithParamInterface<Hostile> {
  protected:
    void SetUp() override {
        NasTest::SetUp();
        // The timeout limits a single wait for data, while the deadline limits the whole call.
        // With both at 2 seconds, the drip and silent rows expect the deadline's message.
        ASSERT_EQ(ds_set_timeout(2), 0);
        ASSERT_EQ(ds_set_deadline(2), 0);
    }
    void TearDown() override {
        // Goes back to the longer limits before the base class tears down, so its work does not
        // run under a test's short ones. The reply limit is not restored here; a test that changes
        // it sets it back itself.
        ds_set_timeout(10);
        ds_set_deadline(300);
        NasTest::TearDown();
    }
};

TEST_P(HostileServer, EndsWithinItsBoundsWithAClearMessage) {
    const Hostile& c = GetParam();
    server.push(c.step);
    const auto start = Clock::now();
    const std::string result = ds_info();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::string error = c.error;
    const std::size_t mark = error.find("{port}");
    if (mark != std::string::npos) error.replace(mark, 6, std::to_string(server.port()));
    EXPECT_EQ(ds_last_error(), error);
    EXPECT_EQ(ds_last_error_kind(), c.kind);
    // Failing rows are judged by message and kind alone; an empty error also promises the parsed
    // data.
    if (c.error.empty()) {
        EXPECT_EQ(result, R"({"version":"3.9"})");
    }
    EXPECT_LT(seconds, c.max_seconds);
}

// Must stay above kLength and kChunked: strings at namespace scope are initialized in the order
// they are defined, and both are built from this one.
const std::string kBody = kInfo;
// The body has 41 bytes, so this is "Content-Length: 41" with its line end.
const std::string kLength = "Content-Length: " + std::to_string(kBody.size()) + "\r\n";
// The same body as two chunks and the closing zero chunk: size 3 with the bytes {"s, then size 26
// (hexadecimal for the other 38 bytes), then 0. The split inside a JSON word shows that the chunks
// are joined before parsing.
const std::string kChunked = "3\r\n" + kBody.substr(0, 3) + "\r\n" +
                             [] {
                                 char size[16];
                                 std::snprintf(size, sizeof size, "%zx", kBody.size() - 3);
                                 return std::string(size);
                             }() +
                             "\r\n" + kBody.substr(3) + "\r\n0\r\n\r\n";

// What nginx sends for a plain HTTP request on a port that speaks HTTPS.
std::string nginx_plain_http_reply() {
    const std::string page =
        "<html>\r\n<head><title>400 The plain HTTP request was sent to HTTPS port</title></head>"
        "\r\n<body>\r\n<center><h1>400 Bad Request</h1></center>\r\n<center>The plain HTTP "
        "request was sent to HTTPS port</center>\r\n<hr><center>nginx</center>\r\n</body>\r\n"
        "</html>\r\n";
    // The length is counted from the page, so its text can change without breaking the framing.
    return "HTTP/1.1 400 Bad Request\r\nServer: nginx\r\nContent-Type: text/html\r\n"
           "Content-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// Each row becomes one test named after its name field, so names must be unique and made of
// letters, digits and underscores. The drip row sends 80 bytes, 39 of head and 41 of body; at 100
// ms each that takes about 8 seconds, well past the 2-second deadline. In the oversized head, the
// padding alone is 101 * 1024 = 103424 bytes, already over the limit of 102400.
INSTANTIATE_TEST_SUITE_P(
    Servers, HostileServer,
    ::testing::Values(
        // One byte every 100 ms keeps every wait short but the call long.
        Hostile{"drip", Step{Action::Drip, head(kLength) + kBody, 100}, DS_ERR_TRANSPORT,
                "HTTP info request failed: Reply not complete after 2 seconds", 2 + 3},
        Hostile{"silent", Step{Action::Stall, "", 4000}, DS_ERR_TRANSPORT,
                "HTTP info request failed: Reply not complete after 2 seconds", 2 + 3},
        Hostile{"complete_but_never_closing",
                Step{Action::ReplyAndHold, head(kLength) + kBody, 3000}, DS_OK, "", 2},
        Hostile{"chunked_never_closing",
                Step{Action::ReplyAndHold, head("Transfer-Encoding: chunked\r\n") + kChunked, 3000},
                DS_OK, "", 2},
        Hostile{"closed_short", Step{Action::Reply, head("Content-Length: 100\r\n") + "{\"su", 0},
                DS_ERR_PROTOCOL, "HTTP info request failed: Reply cut short (4 of 100 bytes)", 5},
        Hostile{"reset_short",
                Step{Action::ReplyAndReset, head("Content-Length: 100\r\n") + "{\"su", 0},
                DS_ERR_PROTOCOL, "HTTP info request failed: Reply cut short (4 of 100 bytes)", 5},
        Hostile{"chunked_short",
                Step{Action::Reply, head("Transfer-Encoding: chunked\r\n") + "40\r\n{\"succ", 0},
                DS_ERR_PROTOCOL,
                "HTTP info request failed: Reply cut short (chunked body not finished)", 5},
        Hostile{"length_garbage", Step{Action::Reply, head("Content-Length: 4x\r\n") + kBody, 0},
                DS_ERR_PROTOCOL,
                "HTTP info request failed: Malformed HTTP response (invalid Content-Length)", 5},
        Hostile{"lengths_disagree",
                Step{Action::Reply, head(kLength + "Content-Length: 3\r\n") + kBody, 0},
                DS_ERR_PROTOCOL,
                "HTTP info request failed: Malformed HTTP response (invalid Content-Length)", 5},
        Hostile{
            "header_name_case_and_spacing",
            Step{Action::ReplyAndHold, head("tRaNsFeR-eNcOdInG:\t chunked\r\n") + kChunked, 3000},
            DS_OK, "", 2},
        Hostile{"interim_reply_first",
                Step{Action::Reply, "HTTP/1.1 100 Continue\r\n\r\n" + head(kLength) + kBody, 0},
                DS_OK, "", 5},
        Hostile{"redirect_page",
                Step{Action::Reply,
                     "HTTP/1.1 301 Moved Permanently\r\nLocation: https://nas:5001/\r\n"
                     "Content-Length: 24\r\n\r\n<html>\r\n\x1b[2Jmoved</html>",
                     0},
                DS_ERR_TRANSPORT, "HTTP info request failed: HTTP 301 Moved Permanently", 5},
        Hostile{"unauthorized_page",
                Step{Action::Reply,
                     "HTTP/1.1 401 Unauthorized\r\nContent-Length: 13\r\n\r\n<html></html>", 0},
                DS_ERR_TRANSPORT, "HTTP info request failed: HTTP 401 Unauthorized", 5},
        Hostile{"bad_gateway_page",
                Step{Action::Reply, "HTTP/1.1 502 Bad Gateway\r\n\r\n<h1>502 Bad Gateway</h1>", 0},
                DS_ERR_TRANSPORT, "HTTP info request failed: HTTP 502 Bad Gateway", 5},
        // A JSON body speaks for itself, whatever the status.
        Hostile{"json_with_error_status",
                Step{Action::Reply,
                     "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 43\r\n\r\n"
                     R"({"success":false,"error":{"code":105}}     )",
                     0},
                DS_ERR_NAS,
                "Get info failed (code 105: The logged in session does not have permission)", 5},
        // A chunk-size line is hex digits, white space and extensions only.
        Hostile{"chunk_size_with_0x",
                Step{Action::Reply,
                     head("Transfer-Encoding: chunked\r\n") + "0x3\r\nabc\r\n0\r\n\r\n", 0},
                DS_ERR_PROTOCOL,
                "HTTP info request failed: Malformed HTTP response (invalid chunk size)", 5},
        Hostile{"chunk_size_two_numbers",
                Step{Action::Reply,
                     head("Transfer-Encoding: chunked\r\n") + "5 6\r\nabcde\r\n0\r\n\r\n", 0},
                DS_ERR_PROTOCOL,
                "HTTP info request failed: Malformed HTTP response (invalid chunk size)", 5},
        Hostile{
            "chunk_data_without_line_end",
            Step{Action::Reply, head("Transfer-Encoding: chunked\r\n") + "3\r\n{\"s0\r\n\r\n", 0},
            DS_ERR_PROTOCOL,
            "HTTP info request failed: Malformed HTTP response (invalid chunk size)", 5},
        Hostile{"switching_protocols",
                Step{Action::Reply,
                     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" +
                         head(kLength) + kBody,
                     0},
                DS_ERR_PROTOCOL,
                "HTTP info request failed: Unexpected HTTP 101 Switching Protocols", 5},
        // Read as a header of its own, the folded line would frame the body.
        Hostile{"folded_length_line",
                Step{Action::Reply, head("X-Note: see\r\n Content-Length: 2\r\n") + kBody, 0},
                DS_OK, "", 5},
        // Arriving whole in one read does not get a head past the limit.
        Hostile{"head_past_the_limit_at_once",
                Step{Action::Reply,
                     head("X-Pad: " + std::string(101 * 1024, 'p') + "\r\n" + kLength) + kBody, 0},
                DS_ERR_PROTOCOL,
                "HTTP info request failed: Malformed HTTP response (head larger than 102400 bytes)",
                5},
        // nginx answering a plain request on its HTTPS port.
        Hostile{"plain_request_at_nginx_https_port",
                Step{Action::Reply, nginx_plain_http_reply(), 0}, DS_ERR_TRANSPORT,
                "HTTP info request failed: Server at 127.0.0.1:{port} speaks HTTPS; use TLS mode 1 "
                "or 2",
                5},
        // Only HTTP/1.x is HTTP here, whatever the body holds.
        Hostile{
            "http_0_9_status_line",
            Step{Action::Reply, "HTTP/0.9 200 OK\r\n\r\n" + std::string(kBody), 0}, DS_ERR_PROTOCOL,
            "HTTP info request failed: Malformed HTTP response (status line is not HTTP/1.x)", 5},
        Hostile{"http_2_status_line",
                Step{Action::Reply, "HTTP/2 200\r\n" + std::string(kLength) + "\r\n" + kBody, 0},
                DS_ERR_PROTOCOL,
                "HTTP info request failed: Malformed HTTP response (status line is not HTTP/1.x)",
                5},
        Hostile{"control_bytes_in_body",
                Step{Action::Reply, head("Content-Length: 9\r\n") + "\x1b]0;x\x07\r\nZ", 0},
                DS_ERR_PROTOCOL, "Failed to parse info JSON: \\x1B]0;x\\x07\\x0D\\x0AZ", 5}),
    [](const auto& test) { return std::string(test.param.name); });

// ru_maxrss is a high-water mark, in KiB on Linux. It never falls, so the difference between two
// readings is the rise of the peak between them.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What the call in the child left: its error text, and how far it raised
// the child's own peak (a forked child starts its peak afresh, at what it
// holds then, so no earlier test's peak can hide this one's).
struct ChildRun {
    std::string error;
    int kind = -1;
    // Stays -1 when no full report arrived, which the caller's check for at least 0 turns into a
    // failure.
    long peak_rise_kib = -1;
};

// Runs call in a forked child and brings its outcome back through a pipe, since the error kept in
// the child's copy of the library is invisible to the parent. Settings made before the fork are
// inherited. The child leaves with _exit(), so it runs neither the remaining tests nor the
// parent's exit handlers.
template <class Call>
ChildRun run_in_child(Call&& call) {
    int pipe_fds[2];
    ChildRun run;
    if (::pipe(pipe_fds) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const long before = peak_rss_kib();
        call();
        // Rise, kind and error text, separated by spaces. The text comes last because it contains
        // spaces itself.
        const std::string report = std::to_string(peak_rss_kib() - before) + " " +
                                   std::to_string(ds_last_error_kind()) + " " + ds_last_error();
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buf[1024];
    // Reads until end of file, which comes only once every write end is closed; that is why the
    // parent closes its own copy first. Reading before waitpid() also keeps a child with a long
    // report from blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::size_t first = report.find(' ');
    // With no space at all, first is npos and first + 1 wraps to 0, so this search fails too and
    // the check below covers both cases.
    const std::size_t second = report.find(' ', first + 1);
    if (second == std::string::npos) return run;
    run.peak_rise_kib = std::stol(report.substr(0, first));
    run.kind = std::stoi(report.substr(first + 1, second - first - 1));
    run.error = report.substr(second + 1);
    return run;
}

// A server that never stops sending costs the host the reply limit, not all
// its memory.
TEST_F(HostileServer, AnEndlessBodyStopsAtTheReplyLimit) {
    // Replaces the 2 seconds from SetUp(), so that the size limit ends the call and not the
    // deadline.
    ASSERT_EQ(ds_set_deadline(60), 0);
    ASSERT_EQ(ds_set_reply_limit(32LL << 20), 0);
    // The empty head announces no length, so nothing but the reply limit can tell the client to
    // stop.
    server.push(Step{Action::Endless, head(""), 0});
    const ChildRun run = run_in_child([] { ds_info(); });
    EXPECT_EQ(run.error, "HTTP info request failed: Reply larger than 33554432 bytes");
    EXPECT_EQ(run.kind, DS_ERR_PROTOCOL);
    // The limit's 32 MiB, and room for the buffer's growth, not more.
    EXPECT_GE(run.peak_rise_kib, 0);
    // 96 MiB in KiB, three times the limit: while a buffer grows, its old and new blocks can exist
    // side by side.
    EXPECT_LT(run.peak_rise_kib, 96L * 1024);
    ASSERT_EQ(ds_set_reply_limit(256LL << 20), 0);
}

TEST_F(HostileServer, AContentLengthPastTheLimitIsRefusedBeforeTheBody) {
    ASSERT_EQ(ds_set_reply_limit(1LL << 20), 0);
    // One byte more than the limit of 1048576, with no body sent and the connection held open. A
    // client that waited for the body would run into the 2-second deadline and report that
    // instead.
    server.push(Step{Action::ReplyAndHold, head("Content-Length: 1048577\r\n"), 3000});
    EXPECT_STREQ(ds_info(), "{}");
    EXPECT_STREQ(ds_last_error(), "HTTP info request failed: Reply larger than 1048576 bytes");
    ASSERT_EQ(ds_set_reply_limit(256LL << 20), 0);
}

// volatile sig_atomic_t is what a signal handler may portably write while the interrupted code
// reads it.
volatile std::sig_atomic_t g_ticks = 0;
void count_tick(int) {
    g_ticks = g_ticks + 1;
}

// A host with an interval timer (a profiler, a game loop) interrupts every
// wait; the waits must still end when they should.
TEST_F(HostileServer, SignalsDoNotExtendAWait) {
    // A short timeout under a long deadline, so that the limit on a single wait is the one under
    // test.
    ASSERT_EQ(ds_set_timeout(1), 0);
    ASSERT_EQ(ds_set_deadline(300), 0);
    struct sigaction action {};
    action.sa_handler = count_tick;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: every tick interrupts poll()
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // The first pair is the interval and the second the delay to the first tick, both 100 ms. A
    // zero delay would leave the timer unarmed.
    itimerval every_100ms{{0, 100000}, {0, 100000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_100ms, nullptr), 0);

    // The stall outlasts the 3 seconds allowed below. A wait that began its full second anew after
    // each tick would not expire while the ticks went on, and would exceed that bound.
    server.push(Step{Action::Stall, "", 3500});
    const auto start = Clock::now();
    EXPECT_STREQ(ds_info(), "{}");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // The timer stops before the old handler returns, since a late SIGALRM under the default
    // action would kill the test process. The checks above are EXPECTs, so a failure there still
    // reaches this cleanup.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_STREQ(ds_last_error(),
                 "HTTP info request failed: Timed out after 1 seconds waiting for the reply");
    // Shows that the wait really was interrupted; one second has room for about ten ticks.
    EXPECT_GT(g_ticks, 3);
    EXPECT_LT(seconds, 1 + 2);
}

// 18123 + 65536 would reach port 18123 while the Host line says 83659.
TEST(Ports, PastTheLastPortNothingIsSent) {
    fake::FakeServer server;
    // Cut to 16 bits, the first value would be the live server's port and the other two would be
    // 0, so a check made after such a cut would miss them.
    for (const int port : {server.port() + 65536, 65536, 1 << 30}) {
        EXPECT_EQ(ds_connect("127.0.0.1", port, "admin", "pw"), -1);
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
        EXPECT_EQ(ds_last_error(), "Invalid port " + std::to_string(port) + " (1 to 65535)");
    }
    // The refusal has to come before any request, even for the value that would wrap to this
    // server's port.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(Ipv6, ALiteralAddressConnectsWithABracketedHost) {
    fake::FakeServer server(true);
    // Replies are queued in the order the client asks: first the login with its session id, then
    // the info.
    server.push(fake::json(R"({"success":true,"data":{"sid":"S6"}})"));
    ASSERT_EQ(ds_connect("::1", server.port(), "admin", "pw"), 0) << ds_last_error();
    // The brackets keep the address's own colons apart from the one before the port, as in
    // [::1]:5000.
    EXPECT_EQ(server.last_request().header("Host"), "[::1]:" + std::to_string(server.port()));
    server.push(fake::json(kInfo));
    EXPECT_STREQ(ds_info(), R"({"version":"3.9"})");
    // Answers whatever ds_disconnect() sends, now that both queued replies are used up.
    server.set_handler([](const fake::Request&) { return fake::json(R"({"success":true})"); });
    ds_disconnect();
}

}  // namespace
