// The simulator as a host meets it: the built program on a free port, spoken to over HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yyjson.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.h"

namespace {

using namespace std::chrono_literals;
using support::SimProcess;

// The path matters as well as the API name: the same Task request that works at kTask is expected
// to fail with 102 when sent to kEntry.
constexpr const char* kEntry = "/webapi/entry.cgi";
constexpr const char* kTask = "/webapi/DownloadStation/task.cgi";
constexpr const char* kInfo = "/webapi/DownloadStation/info.cgi";
constexpr const char* kStatistic = "/webapi/DownloadStation/statistic.cgi";
// These prefixes carry no method and no trailing ampersand, so a caller appends "&method=..."
// before anything else.
constexpr const char* kTaskApi = "api=SYNO.DownloadStation.Task&version=1";
constexpr const char* kInfoApi = "api=SYNO.DownloadStation.Info&version=1";
constexpr const char* kFilesApi = "api=SYNO.FileStation.List&version=2";
// Characters that must survive percent-encoding on the way in.
const std::string kPassword = "pa ss&w=rd%";
// A simulated second per ~11 days: time stands still for the length of a test.
constexpr const char* kFrozen = "1000000000";
// A simulated second per 10 microseconds: any download ends within milliseconds.
constexpr const char* kFast = "0.01";

// Spaces become %20 rather than a plus sign. kPassword, for example, turns into
// pa%20ss%26w%3Drd%25, so its ampersand and equals sign can't split the form field. Input that is
// already encoded must not pass through here, since its percent signs would be escaped again.
std::string encode(const std::string& text) {
    std::string out;
    // The bytes are taken as unsigned because std::isalnum is undefined for negative values, and
    // because a negative char would widen to FFFFFFE9 instead of E9 when formatted as hex.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Holds a percent sign, two hex digits and the terminating zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

// A reply body, parsed, with JSON Pointer access to its members.
struct Reply {
    // Shared so that a Reply can be copied and returned freely. The values that at() hands out
    // point into this document, so they last only as long as some copy of the Reply does.
    std::shared_ptr<yyjson_doc> doc;

    // Gives nullptr both when nothing was parsed and when the pointer leads nowhere. The yyjson
    // type checks accept nullptr and answer false, which is why the accessors below need no check
    // of their own. A member that is present with a JSON null yields a non-null pointer.
    yyjson_val* at(const std::string& pointer) const {
        return doc ? yyjson_ptr_get(yyjson_doc_get_root(doc.get()), pointer.c_str()) : nullptr;
    }
    bool ok() const { return yyjson_is_true(at("/success")); }
    // 0 on success, the error code on failure, -1 for a reply that is neither.
    int code() const {
        // Success is tested first, so an error code counts only in a reply that doesn't claim
        // success. The fallback of -1 matches none of the codes the tests expect, so a malformed
        // reply fails the comparison.
        if (ok()) return 0;
        yyjson_val* code = at("/error/code");
        return yyjson_is_int(code) ? yyjson_get_int(code) : -1;
    }
    // The placeholder keeps a missing or non-string member apart from an empty string. It also
    // differs from any status that wait_for() is asked for, so polling simply goes on after such a
    // reply.
    std::string text(const std::string& pointer) const {
        yyjson_val* value = at(pointer);
        return yyjson_is_str(value) ? yyjson_get_str(value) : "(not a string)";
    }
    // Counters written as text are not integers to yyjson, so they come back as INT64_MIN just as
    // a missing member does. Tests that compare two replies check the type first, or two absent
    // members would look equal.
    std::int64_t number(const std::string& pointer) const {
        yyjson_val* value = at(pointer);
        return yyjson_is_int(value) ? yyjson_get_sint(value) : INT64_MIN;
    }
    // Counts the elements of an array and is 0 for a missing value, so loops over a list that
    // isn't there run zero times.
    std::size_t size(const std::string& pointer) const { return yyjson_get_len(at(pointer)); }
};

// A reply as it came off the socket, for the replies a client library would hide.
struct RawReply {
    std::string head;  // status line and headers
    std::string body;  // as sent: chunked coding stays in it
    int reads = 0;     // how many reads the whole reply took
    // Set when the connection ended, in order or by an error. It stays false if the time limit
    // ended the reading.
    bool closed = false;

    // Compares a whole line, name and value together, with exact case. The status line has no line
    // break before it and so can't match. The last header can, because raw_request() leaves its
    // line break in the head.
    bool has_header(const std::string& line) const {
        return head.find("\r\n" + line + "\r\n") != std::string::npos;
    }
    long content_length() const {
        const std::string name = "\r\nContent-Length: ";
        const std::size_t at = head.find(name);
        // std::stol stops at the carriage return after the digits, so the rest of the head does no
        // harm. A reply without the header gives -1, which misbehaviour_of() tells apart from an
        // empty body.
        return at == std::string::npos ? -1 : std::stol(head.substr(at + name.size()));
    }
};

// One request on a new connection, read until the server closes it (bounded).
RawReply raw_request(int port, const std::string& target) {
    RawReply reply;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After a failure the caller gets an empty reply, whose head has no status line and which
    // misbehaviour_of() therefore classes as unexpected.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        if (fd >= 0) close(fd);
        return reply;
    }
    // "Connection: close" asks the server to hang up after the reply. That is what ends the loop
    // below, which looks at neither the length nor the chunk marks.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it, SIGPIPE
    // would end the whole test program.
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        // The wait is cut into slices of 100 ms so that the deadline is looked at even while the
        // server sends nothing. A timeout and a failed poll are both just tried again until then.
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // Zero means the server closed in order, and a negative result means the connection broke.
        // Either way, whatever has arrived so far is still split and returned.
        if (got <= 0) {
            reply.closed = true;
            break;
        }
        all.append(buffer, static_cast<std::size_t>(got));
        // Counts the pieces as they came off the socket, which is how misbehaviour_of() recognises
        // a body sent in drips.
        ++reply.reads;
    }
    close(fd);
    // The head keeps the line break of its last header and the body starts after the blank line.
    // In "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the mark is found at 21, so the head is the first 23
    // bytes and the body starts at 25 with "hi". Without a blank line everything counts as head.
    const std::size_t end = all.find("\r\n\r\n");
    reply.head = all.substr(0, end == std::string::npos ? all.size() : end + 2);
    if (end != std::string::npos) reply.body = all.substr(end + 4);
    return reply;
}

// Runs one simulator at a time for a test. start() has to come first because it makes the client,
// then log_in(), because call(), create(), upload() and task() all send the session in sid_. A
// test may stop the simulator and start another with different options. It must then log in again,
// since sid_ still holds a session of the process before.
class SimTest : public ::testing::Test {
  protected:
    // A failure unless the simulator comes up and names its port in its first line.
    void start(const std::vector<std::string>& args = {}) {
        std::string problem;
        sim_ = SimProcess::launch(SYNODS_SIM_PATH, args, kPassword, &problem);
        ASSERT_TRUE(sim_) << problem;
        port_ = sim_->port();
        ASSERT_GT(port_, 0);
        // The client is bound to the port of this launch, so each start() replaces it.
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    }

    // Some tests never call start() and others stop the simulator themselves, hence both
    // conditions. For the rest, a simulator that doesn't exit with status 0 fails the test that
    // used it.
    void TearDown() override {
        if (sim_ && sim_->running()) {
            EXPECT_EQ(sim_->stop(), 0);
        }
    }

    // API errors travel in the body under HTTP status 200, so the status and content type are
    // checked here for refusals too. Requests that should get another HTTP status, or a body that
    // isn't strict JSON, have to bypass this and use client_ directly.
    static Reply parse(const httplib::Result& result) {
        if (!result) {
            ADD_FAILURE() << "no reply: " << httplib::to_string(result.error());
            return {};
        }
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        // Without the in-situ flag yyjson works on its own copy of the text, so the document may
        // outlive the HTTP result it was read from.
        yyjson_doc* doc = yyjson_read(result->body.data(), result->body.size(), 0);
        EXPECT_TRUE(doc) << result->body;
        return {std::shared_ptr<yyjson_doc>(doc, yyjson_doc_free)};
    }

    static httplib::Headers cookie(const std::string& text) {
        // An empty text means no Cookie header at all, not a header with nothing in it.
        if (text.empty()) return {};
        return {{"Cookie", text}};
    }

    // The query goes out as given, so callers encode the values that need it.
    Reply get(const std::string& path, const std::string& query, const std::string& cookie_text) {
        return parse(client_->Get((path + "?" + query).c_str(), cookie(cookie_text)));
    }

    Reply post(const std::string& path, const std::string& body, const std::string& cookie_text) {
        return parse(client_->Post(path.c_str(), cookie(cookie_text), body,
                                   "application/x-www-form-urlencoded"));
    }

    // Both values are encoded here, so callers pass them in plain form. There is no field for a
    // one-time code, which is why the test with --otp builds its own login.
    static std::string login_fields(const std::string& account, const std::string& password) {
        return "api=SYNO.API.Auth&version=3&method=login&account=" + encode(account) +
               "&passwd=" + encode(password) + "&session=DownloadStation&format=sid";
    }

    // Each call opens a further session and overwrites sid_, while the earlier sessions stay
    // valid. A test that needs the earlier one saves sid_ before logging in again.
    void log_in() {
        const Reply reply = post(kEntry, login_fields("admin", kPassword), "");
        ASSERT_TRUE(reply.ok());
        sid_ = reply.text("/data/sid");
    }

    // A request within the session, as the library makes it: _sid in the query and the cookie.
    Reply call(const std::string& path, const std::string& query) {
        return get(path, query + "&_sid=" + sid_, "id=" + sid_);
    }

    // The URI is encoded whole, commas included, so the simulator sees any list separators only
    // after decoding. The session goes into the form body and the cookie here, not into the query.
    Reply create(const std::string& uri, const std::string& destination) {
        return post(kTask,
                    std::string(kTaskApi) + "&method=create&uri=" + encode(uri) +
                        "&destination=" + encode(destination) + "&_sid=" + encode(sid_),
                    "id=" + sid_);
    }

    // Sends the same create method as create(), but as multipart parts. The part with a filename
    // carries the torrent's raw bytes, so nothing is percent-encoded.
    Reply upload(const std::string& filename, const std::string& bytes,
                 const std::string& destination) {
        const httplib::MultipartFormDataItems items = {
            {"api", "SYNO.DownloadStation.Task", "", ""},
            {"version", "1", "", ""},
            {"method", "create", "", ""},
            {"destination", destination, "", ""},
            {"_sid", sid_, "", ""},
            {"file", bytes, filename, "application/x-bittorrent"},
        };
        return parse(client_->Post(kTask, cookie("id=" + sid_), items));
    }

    // Takes one id or several joined by commas. It asks for detail and transfer, so the tests can
    // read the additional members without a second request.
    Reply task(const std::string& id) {
        return call(kTask, std::string(kTaskApi) + "&method=getinfo&id=" + encode(id) +
                               "&additional=detail,transfer");
    }

    // Polls until the task reaches `status`; what it reached in the end otherwise.
    Reply wait_for(const std::string& id, const std::string& status) {
        // This needs a simulator started with kFast. Under kFrozen a task wouldn't move on, and
        // the wait would last the full 20 seconds before returning the unchanged reply.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        Reply reply = task(id);
        while (reply.text("/data/tasks/0/status") != status &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            reply = task(id);
        }
        return reply;
    }

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
    // Empty until log_in() succeeds, and replaced by each later login.
    std::string sid_;
};

TEST_F(SimTest, StopsCleanlyOnSigintAndSigterm) {
    // Two simulators run one after the other in a single test. The login makes sure each has
    // served a request before its signal arrives, and exit status 0 is expected for both signals.
    for (const int signal_number : {SIGINT, SIGTERM}) {
        start();
        log_in();
        EXPECT_EQ(sim_->stop(signal_number), 0) << strsignal(signal_number);
    }
}

TEST_F(SimTest, LoginTakesTheFormPostAndTheQueryAndChecksTheCredentials) {
    start();
    // A wrong password, an unknown account and an empty password all give the same 400. A password
    // field that is missing altogether is a different error, 101, and is checked after the loop.
    const struct {
        bool as_post;
        std::string account;
        std::string password;
        int code;
    } cases[] = {
        {true, "admin", kPassword, 0}, {false, "admin", kPassword, 0},
        {true, "admin", "pa ss", 400}, {false, "root", kPassword, 400},
        {true, "admin", "", 400},
    };
    for (const auto& c : cases) {
        const std::string fields = login_fields(c.account, c.password);
        const Reply reply = c.as_post ? post(kEntry, fields, "") : get(kEntry, fields, "");
        EXPECT_EQ(reply.code(), c.code) << c.account << " / " << c.password;
        if (c.code == 0) {
            EXPECT_FALSE(reply.text("/data/sid").empty());
            EXPECT_TRUE(yyjson_is_str(reply.at("/data/did")));
        }
    }
    const Reply no_password =
        post(kEntry, "api=SYNO.API.Auth&version=3&method=login&account=admin", "");
    EXPECT_EQ(no_password.code(), 101);
}

TEST_F(SimTest, PasswordFileWinsOverTheEnvironment) {
    const std::string path = ::testing::TempDir() + "sim-password";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the simulator starts and reads it. The second line is there to show that
    // only the first one is the password.
    std::ofstream(path) << "from file\nsecond line\n";
    start({"--password-file", path});
    EXPECT_EQ(post(kEntry, login_fields("admin", "from file"), "").code(), 0);
    // start() still hands kPassword to the process, so this refusal shows that the file replaces
    // it rather than adding a second valid password.
    EXPECT_EQ(post(kEntry, login_fields("admin", kPassword), "").code(), 400);
}

TEST_F(SimTest, EveryRequestNeedsTheSessionInParameterAndCookie) {
    start();
    log_in();
    // Posted directly instead of through log_in(), so sid_ keeps the first session and two valid
    // ones exist side by side. They are needed for the case where parameter and cookie are each
    // valid but don't belong together.
    const std::string other = post(kEntry, login_fields("admin", kPassword), "").text("/data/sid");
    ASSERT_NE(other, sid_);
    const std::string info = std::string(kInfoApi) + "&method=getinfo";
    const struct {
        std::string sid;
        std::string cookie;
        int code;
    } cases[] = {
        {sid_, "id=" + sid_, 0},
        {sid_, "id=" + sid_ + "; did=device", 0},
        {sid_, "", 119},
        {"", "id=" + sid_, 119},
        {sid_, "id=" + other, 119},
        {"unknown", "id=unknown", 119},
    };
    for (const auto& c : cases) {
        // An empty sid leaves the parameter out entirely rather than sending it empty.
        const std::string query = c.sid.empty() ? info : info + "&_sid=" + c.sid;
        const Reply reply = get(kInfo, query, c.cookie);
        EXPECT_EQ(reply.code(), c.code) << "_sid=" << c.sid << " cookie=" << c.cookie;
        if (c.code == 0) {
            EXPECT_TRUE(yyjson_is_true(reply.at("/data/is_manager")));
        }
    }
    // Logging out ends just the session that asked: sid_ is refused with 119 afterwards, while the
    // other one still answers.
    EXPECT_EQ(
        call(kEntry, "api=SYNO.API.Auth&version=1&method=logout&session=DownloadStation").code(),
        0);
    EXPECT_EQ(call(kInfo, info).code(), 119);
    EXPECT_EQ(get(kInfo, info + "&_sid=" + other, "id=" + other).code(), 0);
}

TEST_F(SimTest, UnknownApiMethodAndVersionAreRefused) {
    start();
    log_in();
    // Each kind of mistake has its own code: 102 for an API that isn't known at that path, 103 for
    // the method, 104 for the version and 101 when the api parameter is missing. The second case
    // uses a real API at the wrong path.
    const struct {
        std::string path;
        std::string query;
        int code;
    } cases[] = {
        {kTask, "api=SYNO.DownloadStation.Nothing&version=1&method=list", 102},
        {kEntry, std::string(kTaskApi) + "&method=list", 102},
        {kTask, std::string(kTaskApi) + "&method=shred", 103},
        {kTask, "api=SYNO.DownloadStation.Task&version=9&method=list", 104},
        {kTask, "version=1&method=list", 101},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.path, c.query).code(), c.code) << c.query;
}

TEST_F(SimTest, CreateFromAFormMakesATaskFromTheUri) {
    // Time has to stand still here, or the tasks might leave "waiting" before the test reads their
    // status.
    start({"--tick-ms", kFrozen});
    log_in();
    // The title is the last path segment, decoded and without the query, so "disk%20one.iso?x=1"
    // becomes "disk one.iso". For a magnet link it is the dn value with the plus sign read as a
    // space. The destination "personal" stands for the default folder, here "downloads", and a
    // leading slash is dropped, so "/music" is stored as "music". The URI itself comes back
    // exactly as sent.
    const struct {
        std::string uri;
        std::string destination;
        std::string type;
        std::string title;
        std::string stored_destination;
    } cases[] = {
        {"https://example.com/files/disk%20one.iso?x=1", "video/tv", "http", "disk one.iso",
         "video/tv"},
        {"magnet:?xt=urn:btih:0123&dn=Some+Show", "personal", "bt", "Some Show", "downloads"},
        {"ftp://mirror.example.org/pub/archive.tar", "/music", "ftp", "archive.tar", "music"},
    };
    for (const auto& c : cases) {
        const Reply created = create(c.uri, c.destination);
        ASSERT_EQ(created.code(), 0) << c.uri;
        const Reply reply = task(created.text("/data/task_id/0"));
        ASSERT_EQ(reply.code(), 0);
        EXPECT_EQ(reply.text("/data/tasks/0/type"), c.type);
        EXPECT_EQ(reply.text("/data/tasks/0/title"), c.title);
        EXPECT_EQ(reply.text("/data/tasks/0/username"), "admin");
        EXPECT_EQ(reply.text("/data/tasks/0/status"), "waiting");
        EXPECT_EQ(reply.text("/data/tasks/0/additional/detail/uri"), c.uri);
        EXPECT_EQ(reply.text("/data/tasks/0/additional/detail/destination"), c.stored_destination);
        EXPECT_GT(reply.number("/data/tasks/0/size"), 0);
    }
}

TEST_F(SimTest, CreateRefusesMissingUrisAndDestinationsOutsideTheShares) {
    start();
    log_in();
    EXPECT_EQ(create("https://example.com/a.iso", "nowhere").code(), 403);
    EXPECT_EQ(create("https://example.com/a.iso", "/").code(), 403);
    // Once split at the comma and trimmed, this list holds no URI, so it counts as a missing
    // parameter, the same as the request after it that has no uri at all.
    EXPECT_EQ(create(" , ", "video").code(), 101);
    EXPECT_EQ(post(kTask, std::string(kTaskApi) + "&method=create&destination=video&_sid=" + sid_,
                   "id=" + sid_)
                  .code(),
              101);
    EXPECT_EQ(upload("a.torrent", "d4:infod4:name1:ae", "nowhere").code(), 403);
    // None of the refused requests may leave a task behind.
    EXPECT_EQ(call(kTask, std::string(kTaskApi) + "&method=list").number("/data/total"), 0);
}

TEST_F(SimTest, MultipartCreateReadsTheTorrent) {
    start({"--tick-ms", kFrozen});
    log_in();
    // The size is the length in the info dictionary, or the sum over its files: 100 and 23 give
    // 123. When the bytes can't be read as a torrent the task is made all the same, with the
    // filename as its title. Only the last extension goes, so "Not.Bencode.torrent" becomes
    // "Not.Bencode".
    const struct {
        std::string filename;
        std::string bytes;
        std::string title;
        std::int64_t size;  // 0: any
    } cases[] = {
        {"one.torrent", "d8:announce3:url4:infod6:lengthi12345e4:name5:hello12:piece lengthi1eee",
         "hello", 12345},
        {"many.torrent", "d4:infod5:filesld6:lengthi100eed6:lengthi23eee4:name4:packee", "pack",
         123},
        {"Not.Bencode.torrent", "just some bytes", "Not.Bencode", 0},
    };
    for (const auto& c : cases) {
        const Reply created = upload(c.filename, c.bytes, "video");
        ASSERT_EQ(created.code(), 0) << c.filename;
        const Reply reply = task(created.text("/data/task_id/0"));
        EXPECT_EQ(reply.text("/data/tasks/0/type"), "bt");
        EXPECT_EQ(reply.text("/data/tasks/0/title"), c.title);
        EXPECT_EQ(reply.text("/data/tasks/0/additional/detail/destination"), "video");
        if (c.size != 0) {
            EXPECT_EQ(reply.number("/data/tasks/0/size"), c.size);
        }
    }
}

TEST_F(SimTest, ListAndGetinfoCarryAdditionsOnlyWhenAsked) {
    start({"--tasks", "7", "--seed", "3", "--tick-ms", kFrozen});
    log_in();
    const Reply plain = call(kTask, std::string(kTaskApi) + "&method=list");
    EXPECT_EQ(plain.number("/data/total"), 7);
    EXPECT_EQ(plain.number("/data/offset"), 0);
    ASSERT_EQ(plain.size("/data/tasks"), 7u);
    EXPECT_EQ(plain.text("/data/tasks/6/id"), "dbid_7");
    // A null pointer means the member is absent, not that it is present with a null value.
    EXPECT_EQ(plain.at("/data/tasks/0/additional"), nullptr);

    const Reply full =
        call(kTask, std::string(kTaskApi) + "&method=list&additional=detail,transfer");
    EXPECT_TRUE(yyjson_is_str(full.at("/data/tasks/0/additional/detail/destination")));
    EXPECT_TRUE(yyjson_is_int(full.at("/data/tasks/0/additional/transfer/size_downloaded")));

    // The offset counts from zero, so 5 skips dbid_1 to dbid_5 and the page starts at dbid_6. Only
    // two of the seven tasks are left for a limit of 10, while the total still counts them all.
    const Reply page = call(kTask, std::string(kTaskApi) + "&method=list&offset=5&limit=10");
    EXPECT_EQ(page.number("/data/total"), 7);
    ASSERT_EQ(page.size("/data/tasks"), 2u);
    EXPECT_EQ(page.text("/data/tasks/0/id"), "dbid_6");

    const Reply two = task("dbid_2,dbid_4");
    ASSERT_EQ(two.size("/data/tasks"), 2u);
    EXPECT_EQ(two.text("/data/tasks/1/id"), "dbid_4");
    EXPECT_TRUE(yyjson_is_int(two.at("/data/tasks/1/additional/detail/create_time")));
    // Ids must match exactly, so neither a padded number nor a bare one finds a task. One unknown
    // id among known ones fails the whole request, unlike pause, resume, delete and edit, which
    // report an error for each id.
    for (const char* id : {"dbid_99", "dbid_2,dbid_99", "dbid_02", "7"}) {
        EXPECT_EQ(task(id).code(), 404) << id;
    }
    EXPECT_EQ(call(kTask, std::string(kTaskApi) + "&method=getinfo").code(), 101);
}

TEST_F(SimTest, ActionsAnswerForEachTask) {
    start({"--tick-ms", kFrozen});
    log_in();
    ASSERT_EQ(create("https://example.com/a.iso", "video").code(), 0);
    const auto act = [&](const std::string& method, const std::string& ids,
                         const std::string& extra = "") {
        return call(kTask,
                    std::string(kTaskApi) + "&method=" + method + "&id=" + encode(ids) + extra);
    };
    // The steps build on each other: each one finds dbid_1 in the status the step before left. A
    // second pause therefore gets 405 for a task that is already paused. dbid_9 doesn't exist, yet
    // its 404 stays in its own entry and the request as a whole succeeds.
    const struct {
        std::string method;
        std::string extra;
        std::vector<int> errors;  // for dbid_1, then dbid_9
        std::string status;       // of dbid_1 afterwards
    } steps[] = {
        {"pause", "", {0, 404}, "paused"},
        {"pause", "", {405, 404}, "paused"},
        {"resume", "", {0, 404}, "waiting"},
        {"resume", "", {405, 404}, "waiting"},
    };
    for (const auto& step : steps) {
        const Reply reply = act(step.method, "dbid_1,dbid_9", step.extra);
        ASSERT_EQ(reply.code(), 0) << step.method;
        ASSERT_EQ(reply.size("/data"), 2u);
        EXPECT_EQ(reply.text("/data/0/id"), "dbid_1");
        EXPECT_EQ(reply.text("/data/1/id"), "dbid_9");
        EXPECT_EQ(reply.number("/data/0/error"), step.errors[0]) << step.method;
        EXPECT_EQ(reply.number("/data/1/error"), step.errors[1]) << step.method;
        EXPECT_EQ(task("dbid_1").text("/data/tasks/0/status"), step.status) << step.method;
    }
    // The malformed requests come before the real delete, because they need dbid_1 to be there
    // still. Once it is deleted, getinfo answers 404 for it.
    EXPECT_EQ(act("delete", "dbid_1", "&force_complete=maybe").code(), 101);
    EXPECT_EQ(act("pause", "").code(), 101);
    const Reply deleted = act("delete", "dbid_1", "&force_complete=false");
    EXPECT_EQ(deleted.number("/data/0/error"), 0);
    EXPECT_EQ(task("dbid_1").code(), 404);
}

TEST_F(SimTest, EditMovesTasksToExistingFoldersFromVersionTwoOn) {
    start({"--tick-ms", kFrozen, "--folder", "video/tv/news"});
    log_in();
    // The first task is the one that gets moved. The second takes the refused edits and must still
    // be in "video" at the end.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(create("https://example.com/a.iso", "video").code(), 0);
    const auto edit = [&](const char* version, const std::string& fields) {
        return call(kTask, std::string("api=SYNO.DownloadStation.Task&version=") + version +
                               "&method=edit" + fields);
    };
    const Reply moved = edit("2", "&id=dbid_1,dbid_9&destination=" + encode("/video/tv/news"));
    ASSERT_EQ(moved.code(), 0);
    ASSERT_EQ(moved.size("/data"), 2u);
    EXPECT_EQ(moved.text("/data/0/id"), "dbid_1");
    EXPECT_EQ(moved.number("/data/0/error"), 0);
    EXPECT_EQ(moved.text("/data/1/id"), "dbid_9");
    EXPECT_EQ(moved.number("/data/1/error"), 404);
    EXPECT_EQ(task("dbid_1").text("/data/tasks/0/additional/detail/destination"), "video/tv/news");
    // The fields are complete for a version 2 edit except where a case leaves one out, so version
    // 1 fails for its number alone. A share that doesn't exist and a missing folder inside an
    // existing share give the same 403.
    const struct {
        const char* version;
        std::string fields;
        int code;
    } refused[] = {
        {"1", "&id=dbid_2&destination=music", 104},
        {"2", "&id=dbid_2&destination=nowhere", 403},
        {"2", "&id=dbid_2&destination=video%2Fmissing", 403},
        {"2", "&id=dbid_2", 101},
        {"2", "&destination=music", 101},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(edit(c.version, c.fields).code(), c.code) << c.version << c.fields;
    }
    EXPECT_EQ(task("dbid_2").text("/data/tasks/0/additional/detail/destination"), "video");
}

// SYNO.DownloadStation2.Task's create with type "url", as a form: the fields in this order.
std::vector<std::pair<std::string, std::string>> url_form(const std::string& urls) {
    // The type, url and destination values are JSON text, so strings carry their own quotes and
    // the URLs form a list. The tests reach into this by position: index 3 is the type, 4 the url
    // and 5 the destination. Adding or moving a field means changing those indexes too.
    return {{"api", "SYNO.DownloadStation2.Task"},
            {"version", "2"},
            {"method", "create"},
            {"type", "\"url\""},
            {"url", urls},
            {"destination", "\"video/tv\""},
            {"create_list", "false"}};
}

TEST_F(SimTest, TheSecondTaskApiAddsUrlsFromAFormAndOlderFirmwareHasNone) {
    start({"--tick-ms", kFrozen});
    log_in();
    // The session goes into the query, so the body holds nothing but the form's own fields in the
    // order given. sid_ is read at each call, so this lambda still works after the second start()
    // and login below.
    const auto send_form = [&](const std::vector<std::pair<std::string, std::string>>& fields) {
        std::string body;
        for (const auto& [name, value] : fields) {
            body += (body.empty() ? "" : "&") + name + "=" + encode(value);
        }
        return post(std::string(kEntry) + "?_sid=" + encode(sid_), body, "id=" + sid_);
    };
    // Takes the fields by value, so the caller's form stays as it was.
    const auto without = [](std::vector<std::pair<std::string, std::string>> fields,
                            const std::string& name) {
        fields.erase(std::remove_if(fields.begin(), fields.end(),
                                    [&](const auto& field) { return field.first == name; }),
                     fields.end());
        return fields;
    };
    const Reply added =
        send_form(url_form(R"(["magnet:?xt=urn:btih:01&dn=A+Show","https://example.com/b.iso"])"));
    ASSERT_EQ(added.code(), 0);
    ASSERT_EQ(added.size("/data/task_id"), 2u);
    EXPECT_EQ(added.text("/data/task_id/0"), "dbid_1");
    EXPECT_EQ(task("dbid_1").text("/data/tasks/0/title"), "A Show");
    EXPECT_EQ(task("dbid_2").text("/data/tasks/0/additional/detail/destination"), "video/tv");

    auto swapped = url_form(R"(["https://example.com/c.iso"])");
    // The same fields with the same values, only with url and destination changed round, so the
    // 101 is due to the order alone.
    std::swap(swapped[4], swapped[5]);
    auto outside = url_form(R"(["https://example.com/c.iso"])");
    outside[5].second = "\"nowhere\"";
    // Code 120 comes with the name of the field at fault under /error/errors. The other codes are
    // checked by number only.
    const struct {
        std::string label;
        std::vector<std::pair<std::string, std::string>> fields;
        int code;
        std::string field;  // that the 120 names
    } cases[] = {
        {"no url", without(url_form("[]"), "url"), 120, "url"},
        {"url not a list", url_form(R"("https://example.com/c.iso")"), 120, "url"},
        {"empty list", url_form("[]"), 120, "url"},
        {"unknown type",
         [] {
             auto f = url_form(R"(["https://example.com/c.iso"])");
             f[3].second = "\"link\"";
             return f;
         }(),
         120, "type"},
        {"no destination", without(url_form(R"(["https://example.com/c.iso"])"), "destination"),
         120, "destination"},
        {"no create_list", without(url_form(R"(["https://example.com/c.iso"])"), "create_list"),
         120, "create_list"},
        {"outside the shares", outside, 403, ""},
        {"fields out of order", swapped, 101, ""},
    };
    for (const auto& c : cases) {
        const Reply reply = send_form(c.fields);
        EXPECT_EQ(reply.code(), c.code) << c.label;
        if (c.code == 120) {
            EXPECT_EQ(reply.text("/error/errors/name"), c.field) << c.label;
        }
    }
    // The fields belong in the body: the same in the query are not the form.
    std::string query;
    for (const auto& [name, value] : url_form(R"(["https://example.com/c.iso"])")) {
        query += "&" + name + "=" + encode(value);
    }
    // The query was built with a leading ampersand, which substr(1) drops. call() adds the session
    // itself, so the place of the fields is the only thing wrong with this request.
    EXPECT_EQ(call(kEntry, query.substr(1)).code(), 101);
    // Just the two tasks from the successful form exist, so none of the refused forms made one.
    EXPECT_EQ(call(kTask, std::string(kTaskApi) + "&method=list").number("/data/total"), 2);
    ASSERT_EQ(sim_->stop(), 0);

    // Firmware 5 doesn't know the second API at all, hence 102 rather than an error about its
    // fields. The older API still takes the same URL.
    start({"--firmware", "5"});
    log_in();
    EXPECT_EQ(send_form(url_form(R"(["https://example.com/c.iso"])")).code(), 102);
    EXPECT_EQ(create("https://example.com/c.iso", "video").code(), 0);
}

TEST_F(SimTest, TimeCarriesTasksToFinished) {
    start({"--tick-ms", kFast});
    log_in();
    for (const std::string uri : {"https://example.com/video.mkv", "magnet:?xt=urn:btih:ab&dn=x"}) {
        const std::string id = create(uri, "video").text("/data/task_id/0");
        const Reply reply = wait_for(id, "finished");
        ASSERT_EQ(reply.text("/data/tasks/0/status"), "finished") << uri;
        // This local name hides the fixture's task() for the rest of the loop body, so the values
        // are all read from the one reply that wait_for() returned.
        const std::string task = "/data/tasks/0";
        const std::int64_t size = reply.number(task + "/size");
        EXPECT_EQ(reply.number(task + "/additional/transfer/size_downloaded"), size);
        EXPECT_EQ(reply.number(task + "/additional/transfer/speed_download"), 0);
        const std::int64_t created = reply.number(task + "/additional/detail/create_time");
        const std::int64_t started = reply.number(task + "/additional/detail/started_time");
        const std::int64_t completed = reply.number(task + "/additional/detail/completed_time");
        // A task may start in the second it was created, but a download must take at least one
        // simulated second, so only the second comparison is strict.
        EXPECT_LE(created, started);
        EXPECT_LT(started, completed);
        if (uri.rfind("magnet:", 0) == 0) {
            // It seeded up to a ratio of 1 before it finished.
            EXPECT_GE(reply.number(task + "/additional/transfer/size_uploaded"), size - 1);
        }
    }
}

TEST_F(SimTest, PlantedFailuresStopHalfWayUntilResumed) {
    // failing is the index of the task that should stop. With --fail-every 2 that is the second
    // one created, and with --fail-match it is the one whose URI contains the word, here the
    // first.
    const struct {
        std::vector<std::string> option;
        std::vector<std::string> uris;
        std::size_t failing;
    } cases[] = {
        {{"--fail-every", "2"}, {"https://example.com/a.iso", "https://example.com/b.iso"}, 1},
        {{"--fail-match", "broken"}, {"https://example.com/broken.iso", "https://x.org/c.iso"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--tick-ms", kFast};
        args.insert(args.end(), c.option.begin(), c.option.end());
        start(args);
        log_in();
        std::vector<std::string> ids;
        for (const auto& uri : c.uris) ids.push_back(create(uri, "video").text("/data/task_id/0"));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const Reply reply = wait_for(ids[i], i == c.failing ? "error" : "finished");
            const std::string task = "/data/tasks/0";
            if (i != c.failing) {
                EXPECT_EQ(reply.text(task + "/status"), "finished") << c.option[0];
                EXPECT_EQ(reply.at(task + "/additional/detail/error_code"), nullptr);
                continue;
            }
            ASSERT_EQ(reply.text(task + "/status"), "error") << c.option[0];
            EXPECT_EQ(reply.number(task + "/additional/detail/error_code"), 408);
            // Integer division, so for an odd size such as 1001 the task is expected to stop at
            // 500 bytes.
            EXPECT_EQ(reply.number(task + "/additional/transfer/size_downloaded"),
                      reply.number(task + "/size") / 2);
        }
        const std::string failed = ids[c.failing];
        // A resumed task goes on to the end. The planted failure must not strike it a second time.
        EXPECT_EQ(call(kTask, std::string(kTaskApi) + "&method=resume&id=" + failed)
                      .number("/data/0/error"),
                  0);
        EXPECT_EQ(wait_for(failed, "finished").text("/data/tasks/0/status"), "finished");
        EXPECT_EQ(sim_->stop(), 0);
    }
}

TEST_F(SimTest, StringCountersSwitchWritesCountersAsDecimalText) {
    const std::string list = std::string(kTaskApi) + "&method=list&additional=detail,transfer";
    const std::string statistic = "api=SYNO.DownloadStation.Statistic&version=1&method=getinfo";
    // Both runs use the same seed and a frozen clock, so they hold the same tasks with the same
    // counters and differ only in how those are written.
    start({"--tasks", "20", "--seed", "11", "--tick-ms", kFrozen});
    log_in();
    const Reply numbers = call(kTask, list);
    const Reply number_stats = call(kStatistic, statistic);
    ASSERT_EQ(sim_->stop(), 0);
    start({"--tasks", "20", "--seed", "11", "--tick-ms", kFrozen, "--string-counters"});
    log_in();
    const Reply strings = call(kTask, list);
    const Reply string_stats = call(kStatistic, statistic);

    for (const std::string member :
         {"/data/tasks/3/size", "/data/tasks/3/additional/transfer/size_downloaded",
          "/data/tasks/3/additional/transfer/speed_download",
          "/data/tasks/3/additional/detail/total_peers"}) {
        // Checked before the comparison, because number() would otherwise turn a missing member
        // into INT64_MIN and blur the cause of the failure.
        ASSERT_TRUE(yyjson_is_int(numbers.at(member))) << member;
        EXPECT_EQ(strings.text(member), std::to_string(numbers.number(member))) << member;
    }
    // Times come from the wall clock at each start, so the two runs may be a second apart.
    const std::string created = "/data/tasks/3/additional/detail/create_time";
    ASSERT_TRUE(yyjson_is_int(numbers.at(created)));
    const std::string created_text = strings.text(created);
    ASSERT_FALSE(created_text.empty());
    // std::stoll throws when the text doesn't start with a number, as the placeholder from text()
    // wouldn't. This check stops the test cleanly first.
    ASSERT_EQ(created_text.find_first_not_of("0123456789"), std::string::npos) << created_text;
    EXPECT_NEAR(static_cast<double>(std::stoll(created_text)),
                static_cast<double>(numbers.number(created)), 5);
    EXPECT_EQ(string_stats.text("/data/speed_download"),
              std::to_string(number_stats.number("/data/speed_download")));
    // Not a counter: the total of a listing stays a number.
    EXPECT_EQ(strings.number("/data/total"), 20);
}

TEST_F(SimTest, TheSeedRepeatsTheSyntheticTasks) {
    // Each call is a full run of its own, from start to stop. Time is frozen because the status is
    // part of the comparison and would otherwise depend on when the list was read.
    const auto tasks_of = [&](const std::string& seed) {
        start({"--tasks", "30", "--seed", seed, "--tick-ms", kFrozen});
        log_in();
        const Reply reply = call(kTask, std::string(kTaskApi) + "&method=list");
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < reply.size("/data/tasks"); ++i) {
            const std::string task = "/data/tasks/" + std::to_string(i);
            seen.push_back(reply.text(task + "/title") + " " + reply.text(task + "/type") + " " +
                           std::to_string(reply.number(task + "/size")) + " " +
                           reply.text(task + "/status"));
        }
        EXPECT_EQ(sim_->stop(), 0);
        return seen;
    };
    const auto first = tasks_of("42");
    EXPECT_EQ(first.size(), 30u);
    EXPECT_EQ(tasks_of("42"), first);
    // A different seed has to change something, or the equality above would also hold for a fixed
    // list.
    EXPECT_NE(tasks_of("43"), first);
}

TEST_F(SimTest, StatisticsAddUpTheSpeedsWithinTheLimits) {
    start({"--tasks", "40", "--seed", "5", "--tick-ms", kFrozen});
    log_in();
    // Adds up the speeds of one type of task, or of all tasks when type is null.
    const auto sums = [&](const char* type) {
        const Reply reply = call(kTask, std::string(kTaskApi) + "&method=list&additional=transfer");
        std::int64_t down = 0;
        std::int64_t up = 0;
        for (std::size_t i = 0; i < reply.size("/data/tasks"); ++i) {
            const std::string task = "/data/tasks/" + std::to_string(i);
            if (type && reply.text(task + "/type") != type) continue;
            down += reply.number(task + "/additional/transfer/speed_download");
            up += reply.number(task + "/additional/transfer/speed_upload");
        }
        return std::pair{down, up};
    };
    const std::string statistic = "api=SYNO.DownloadStation.Statistic&version=1&method=getinfo";
    // The listing and the statistics are two separate requests. They can be compared exactly only
    // because the clock stands still between them.
    const auto check_statistics = [&] {
        const Reply stats = call(kStatistic, statistic);
        const auto [down, up] = sums(nullptr);
        EXPECT_GT(down, 0);
        EXPECT_EQ(stats.number("/data/speed_download"), down);
        EXPECT_EQ(stats.number("/data/speed_upload"), up);
    };
    check_statistics();
    const auto [bt_down, bt_up] = sums("bt");
    // The speeds must exceed the coming limits beforehand, or those would have nothing to cut and
    // the checks after them would prove nothing. The limits are set in units of 1024 bytes per
    // second, so 200 means 204800.
    ASSERT_GT(bt_down, 200 * 1024);
    ASSERT_GT(bt_up, 100 * 1024);
    ASSERT_EQ(call(kInfo, std::string(kInfoApi) +
                              "&method=setserverconfig&bt_max_download=200&bt_max_upload=100")
                  .code(),
              0);
    // Each task's speed is rounded on its own, so the sums may miss by under one per task.
    const auto [limited_down, limited_up] = sums("bt");
    EXPECT_NEAR(static_cast<double>(limited_down), 200 * 1024, 40);
    EXPECT_NEAR(static_cast<double>(limited_up), 100 * 1024, 40);
    // The statistics have to follow the limited speeds as well, not the ones from before.
    check_statistics();
}

TEST_F(SimTest, ConfigurationKeepsValidChangesOnly) {
    start();
    log_in();
    const auto config = [&] { return call(kInfo, std::string(kInfoApi) + "&method=getconfig"); };
    const auto set = [&](const std::string& fields) {
        return call(kInfo, std::string(kInfoApi) + "&method=setserverconfig" + fields).code();
    };
    const Reply initial = config();
    EXPECT_EQ(initial.number("/data/bt_max_download"), 0);
    EXPECT_EQ(initial.number("/data/bt_max_upload"), 0);
    EXPECT_EQ(initial.text("/data/default_destination"), "downloads");
    EXPECT_TRUE(yyjson_is_false(initial.at("/data/emule_enabled")));

    EXPECT_EQ(set("&bt_max_download=500&bt_max_upload=50&default_destination=%2Fvideo%2Ftv"), 0);
    const struct {
        std::string fields;
        int code;
    } refused[] = {
        {"&bt_max_download=fast", 101},
        {"&bt_max_upload=-1", 101},
        {"&bt_max_download=1.5", 101},
        {"", 101},
        {"&bt_max_download=7&default_destination=nowhere", 403},
    };
    for (const auto& c : refused) EXPECT_EQ(set(c.fields), c.code) << c.fields;
    const Reply changed = config();
    EXPECT_EQ(changed.number("/data/bt_max_download"), 500);
    EXPECT_EQ(changed.number("/data/bt_max_upload"), 50);
    EXPECT_EQ(changed.text("/data/default_destination"), "video/tv");
    // "personal" follows the default destination.
    const Reply created = create("https://example.com/a.iso", "personal");
    EXPECT_EQ(
        task(created.text("/data/task_id/0")).text("/data/tasks/0/additional/detail/destination"),
        "video/tv");
}

TEST_F(SimTest, FileStationListsSharesAndFolders) {
    // Shares named by option replace the built-in ones. That is why "music", which other tests
    // create tasks in, is unknown here.
    start({"--share", "video", "--share", "media", "--folder", "video/tv/news"});
    log_in();
    const Reply shares = call(kEntry, std::string(kFilesApi) + "&method=list_share");
    ASSERT_EQ(shares.number("/data/total"), 2);
    EXPECT_EQ(shares.text("/data/shares/0/name"), "video");
    EXPECT_EQ(shares.text("/data/shares/0/path"), "/video");
    EXPECT_TRUE(yyjson_is_true(shares.at("/data/shares/0/isdir")));
    EXPECT_EQ(shares.text("/data/shares/1/path"), "/media");

    // Checks each entry as it collects the names: the path must be the parent's path, a slash and
    // the name, so "tv" in "/video" has to give "/video/tv".
    const auto folders = [&](const std::string& path) {
        const Reply reply =
            call(kEntry, std::string(kFilesApi) + "&method=list&folder_path=" + encode(path) +
                             "&filetype=dir");
        std::vector<std::string> found;
        for (std::size_t i = 0; i < reply.size("/data/files"); ++i) {
            const std::string file = "/data/files/" + std::to_string(i);
            EXPECT_TRUE(yyjson_is_true(reply.at(file + "/isdir")));
            EXPECT_EQ(reply.text(file + "/path"), path + "/" + reply.text(file + "/name"));
            found.push_back(reply.text(file + "/name"));
        }
        EXPECT_EQ(reply.number("/data/total"), static_cast<std::int64_t>(found.size()));
        return found;
    };
    // Only "tv" comes from the --folder option, as the parent of the folder it names. "movies" is
    // there without being asked for.
    EXPECT_EQ(folders("/video"), (std::vector<std::string>{"movies", "tv"}));
    EXPECT_EQ(folders("/video/tv"), (std::vector<std::string>{"news"}));
    EXPECT_EQ(folders("/media"), (std::vector<std::string>{}));

    const std::string list = std::string(kFilesApi) + "&method=list&filetype=dir";
    // An unknown share and a path without its leading slash give the same 408. Leaving the path
    // out is a missing parameter instead, 101.
    EXPECT_EQ(call(kEntry, list + "&folder_path=%2Fmusic").code(), 408);
    EXPECT_EQ(call(kEntry, list + "&folder_path=video").code(), 408);
    EXPECT_EQ(call(kEntry, list).code(), 101);
    EXPECT_EQ(create("https://example.com/a.iso", "music").code(), 403);
}

TEST_F(SimTest, APortInUseIsRefusedWithExitStatusOne) {
    start();
    std::string diagnostics;
    const std::string port = std::to_string(port_);
    // The simulator from start() keeps holding port_ while this second process tries to listen on
    // it.
    EXPECT_EQ(SimProcess::run_to_exit(SYNODS_SIM_PATH, {"--port", port}, kPassword, &diagnostics),
              1);
    EXPECT_NE(diagnostics.find("synods-sim: cannot listen on 127.0.0.1:" + port +
                               ": Address already in use"),
              std::string::npos)
        << diagnostics;
    // Every request still reaches the first one.
    for (int i = 0; i < 5; ++i) log_in();
}

TEST_F(SimTest, BadOptionsExitWithStatusTwo) {
    // Status 2 marks a bad option, as opposed to 1 for a port that can't be had. Several values
    // sit just outside what other tests use with success: 1000000 tasks, firmware 5, and chaos at
    // 0 and 1.
    const std::vector<std::string> cases[] = {
        {"--bogus"},
        {"--port", "70000"},
        {"--tick-ms", "0"},
        {"--share", "a/b"},
        {"--chaos", "1.5"},
        {"--chaos", "-0.1"},
        {"--chaos", "often"},
        {"--password-file", "/nonexistent/synods-sim-password"},
        {"--firmware", "4"},
        {"--tasks", "1000001"},
        {"--tasks", "-1"},
        {"--tasks", "99999999999"},
        {"--max-connections", "0"},
        {"--idle-timeout", "0"},
        {"--idle-timeout", "1.5"},
        {"--request-timeout", "0"},
    };
    for (const auto& args : cases) {
        std::string diagnostics;
        EXPECT_EQ(SimProcess::run_to_exit(SYNODS_SIM_PATH, args, kPassword, &diagnostics), 2)
            << args[0];
        EXPECT_FALSE(diagnostics.empty()) << args[0];
    }
}

// What a reply did, read from its bytes.
std::string misbehaviour_of(const RawReply& reply) {
    // The order of these checks matters. A gateway error is settled before other statuses count as
    // unexpected, and chunked replies are settled before a length is asked for, which they don't
    // have. rfind() with position 0 tests for a prefix.
    if (reply.head.rfind("HTTP/1.1 502 ", 0) == 0 && reply.has_header("Content-Type: text/html")) {
        return "bad gateway";
    }
    if (reply.head.rfind("HTTP/1.1 200 ", 0) != 0) return "unexpected: " + reply.head;
    if (reply.has_header("Transfer-Encoding: chunked")) {
        // A chunked body ends with an empty chunk, the five bytes "0\r\n\r\n". Without them the
        // reply was broken off, which isn't one of the intended kinds.
        const bool whole = reply.body.size() >= 5 &&
                           reply.body.compare(reply.body.size() - 5, 5, "0\r\n\r\n") == 0;
        return whole ? "chunked" : "unexpected: chunked without its last chunk";
    }
    const long length = reply.content_length();
    if (length < 0) return "unexpected: no length";
    // Tested before the number of reads, so a short body is called cut short however many pieces
    // it came in.
    if (static_cast<long>(reply.body.size()) < length) return "cut short";
    // The head and the body come in one or two writes; a slow body in several more.
    return reply.reads >= 3 ? "slow" : "none";
}

TEST_F(SimTest, ChaosMisbehavesInEachWayAtRateOneAndNeverAtRateZero) {
    const std::string login = std::string(kEntry) + "?" + login_fields("admin", kPassword);
    start({"--chaos", "1", "--seed", "4"});
    std::set<std::string> seen;
    // Stops as soon as four different kinds have turned up, or after 40 requests. An unwanted kind
    // would count towards the four as well, but the comparison after the loop then fails.
    for (int i = 0; i < 40 && seen.size() < 4; ++i) {
        const RawReply reply = raw_request(port_, login);
        const std::string kind = misbehaviour_of(reply);
        EXPECT_NE(kind, "none");
        EXPECT_EQ(kind.rfind("unexpected", 0), std::string::npos) << kind;
        if (kind == "cut short") {
            EXPECT_TRUE(reply.closed);
            // The body breaks off at half the announced length, rounded down.
            EXPECT_EQ(static_cast<long>(reply.body.size()), reply.content_length() / 2);
        }
        if (kind == "slow") {
            // A slow reply is only late: put together, its pieces must form a complete and
            // successful answer.
            const Reply whole{std::shared_ptr<yyjson_doc>(
                yyjson_read(reply.body.data(), reply.body.size(), 0), yyjson_doc_free)};
            EXPECT_TRUE(whole.ok()) << reply.body;
        }
        seen.insert(kind);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"bad gateway", "chunked", "cut short", "slow"}));
    // The test controls are no NAS API: they always answer plainly.
    for (const char* control : {"/sim/invalidate-sessions", "/sim/expire-sessions", "/sim/reset"}) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(misbehaviour_of(raw_request(port_, control)), "none") << control;
        }
    }
    ASSERT_EQ(sim_->stop(), 0);

    start({"--chaos", "0"});
    // The number of reads is left out of this check, since it also depends on how the network
    // hands over the bytes. Status, framing and length are what must be right.
    for (int i = 0; i < 20; ++i) {
        const RawReply reply = raw_request(port_, login);
        EXPECT_EQ(reply.head.rfind("HTTP/1.1 200 ", 0), 0u) << reply.head;
        EXPECT_FALSE(reply.has_header("Transfer-Encoding: chunked"));
        EXPECT_EQ(static_cast<long>(reply.body.size()), reply.content_length());
    }
}

TEST_F(SimTest, AccountsAndFirmwareOptionsReachTheServer) {
    start({"--otp", "246810", "--firmware", "7", "--session-ttl", "0.5"});
    // The password is correct, but with --otp set a login without a code gets 403. A wrong code
    // gets 404 in the next request.
    EXPECT_EQ(post(kEntry, login_fields("admin", kPassword), "").code(), 403);
    const std::string v6 =
        "api=SYNO.API.Auth&version=6&method=login&account=admin&passwd=" + encode(kPassword) +
        "&session=DownloadStation&format=sid";
    EXPECT_EQ(
        post(kEntry, v6 + "&otp_code=111111&enable_device_token=yes&device_name=t", "").code(),
        404);
    const Reply trusted =
        post(kEntry, v6 + "&otp_code=246810&enable_device_token=yes&device_name=t", "");
    ASSERT_EQ(trusted.code(), 0);
    const std::string device = trusted.text("/data/did");
    // The device id from the trusted login takes the place of the one-time code here. This opens a
    // second session beside the first.
    const Reply again = post(kEntry, v6 + "&device_name=t&device_id=" + encode(device), "");
    ASSERT_EQ(again.code(), 0);
    // Set by hand, because log_in() sends neither a code nor a device id and would be refused.
    sid_ = again.text("/data/sid");

    // The multipart parts reach the simulator in the order sent.
    const httplib::MultipartFormDataItems items = {
        {"api", "SYNO.DownloadStation2.Task", "", ""},
        {"version", "2", "", ""},
        {"method", "create", "", ""},
        {"type", "\"file\"", "", ""},
        {"file", "[\"torrent\"]", "", ""},
        {"destination", "\"music\"", "", ""},
        {"create_list", "false", "", ""},
        {"torrent", "d4:infod6:lengthi7e4:name3:abcee", "abc.torrent", "application/x-bittorrent"},
    };
    const Reply created = parse(client_->Post(
        (std::string(kEntry) + "?_sid=" + encode(sid_)).c_str(), cookie("id=" + sid_), items));
    ASSERT_EQ(created.code(), 0);
    const std::string id = created.text("/data/task_id/0");
    EXPECT_EQ(task(id).text("/data/tasks/0/title"), "abc");
    // The same kind of upload works in the tests that leave the firmware at its default. With
    // firmware 7 the older API is expected to refuse it with 101.
    EXPECT_EQ(upload("a.torrent", "d4:infod4:name1:ae", "video").code(), 101);

    // Unused for longer than its time to live, a session is gone; the control stands in for
    // the waiting.
    const auto idle = [&](const char* seconds) {
        return parse(client_->Get((std::string("/sim/expire-sessions?idle=") + seconds).c_str()));
    };
    // The reply counts the two sessions the control reached, not those that ended: 0.4 seconds is
    // under the time to live of 0.5, so the next request still works. With 0.6 the limit is
    // passed.
    EXPECT_EQ(idle("0.4").number("/data/expired"), 2);
    EXPECT_EQ(task(id).code(), 0);
    idle("0.6");
    EXPECT_EQ(task(id).code(), 106);
    // Asked again on purpose: the answer must remain 106 and not turn into the 119 of an unknown
    // session.
    EXPECT_EQ(task(id).code(), 106);
}

// Both controls reach every session; a login afterwards works again. Expired sessions time
// out even without a time to live of their own, and stay so.
TEST_F(SimTest, TheSessionControlsEndOrExpireEverySession) {
    const struct {
        const char* control;
        const char* member;
        int code;
    } cases[] = {
        {"/sim/invalidate-sessions", "/data/invalidated", 119},
        {"/sim/expire-sessions", "/data/expired", 106},
    };
    const std::string info = std::string(kInfoApi) + "&method=getinfo";
    for (const auto& c : cases) {
        start();
        log_in();
        // Saved because the next login overwrites sid_. Both sessions must then be counted and
        // both refused.
        const std::string first = sid_;
        log_in();
        ASSERT_EQ(call(kInfo, info).code(), 0);
        const Reply control = parse(client_->Get(c.control));
        EXPECT_TRUE(control.ok()) << c.control;
        EXPECT_EQ(control.number(c.member), 2) << c.control;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(call(kInfo, info).code(), c.code) << c.control;
        EXPECT_EQ(get(kInfo, info + "&_sid=" + first, "id=" + first).code(), c.code);
        log_in();
        EXPECT_EQ(call(kInfo, info).code(), 0) << c.control;
        ASSERT_EQ(sim_->stop(), 0);
    }
    start();
    for (const char* bad : {"?idle=", "?idle=soon", "?idle=-1", "?idle=nan"}) {
        // These get a plain HTTP 400, which parse() would report as a failure, so the result is
        // looked at directly.
        const auto result = client_->Get((std::string("/sim/expire-sessions") + bad).c_str());
        ASSERT_TRUE(result) << bad;
        EXPECT_EQ(result->status, 400) << bad;
    }
}

TEST_F(SimTest, TheResetControlStartsTheRunOver) {
    start({"--tasks", "12", "--seed", "8", "--tick-ms", kFrozen});
    log_in();
    const std::string list = std::string(kTaskApi) + "&method=list&additional=detail";
    // Collects the id, title, status and destination of each task, so that a created, deleted or
    // moved task shows up as a difference.
    const auto summary = [&] {
        const Reply reply = call(kTask, list);
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < reply.size("/data/tasks"); ++i) {
            const std::string task = "/data/tasks/" + std::to_string(i);
            seen.push_back(reply.text(task + "/id") + " " + reply.text(task + "/title") + " " +
                           reply.text(task + "/status") + " " +
                           reply.text(task + "/additional/detail/destination"));
        }
        return seen;
    };
    const auto initial = summary();
    ASSERT_EQ(initial.size(), 12u);
    ASSERT_EQ(create("https://example.com/a.iso", "music").code(), 0);
    ASSERT_EQ(call(kTask, std::string(kTaskApi) + "&method=delete&id=dbid_1").code(), 0);
    ASSERT_EQ(
        call(kInfo, std::string(kInfoApi) + "&method=setserverconfig&default_destination=video")
            .code(),
        0);
    // Shows that the changes are visible in the summary. Without this, finding the initial list
    // again after the reset would prove nothing.
    ASSERT_NE(summary(), initial);

    const Reply control = parse(client_->Get("/sim/reset"));
    EXPECT_TRUE(control.ok());
    EXPECT_EQ(control.number("/data/tasks"), 12);
    // The reset ends the sessions too, so a new login is needed before the list can be read.
    EXPECT_EQ(call(kTask, list).code(), 119);
    log_in();
    EXPECT_EQ(summary(), initial);
    EXPECT_EQ(
        call(kInfo, std::string(kInfoApi) + "&method=getconfig").text("/data/default_destination"),
        "downloads");
    // The numbering starts over as well. Twelve tasks are made anew, so the next is dbid_13, the
    // number the task created before the reset had. Had the count run on, this would be dbid_14.
    EXPECT_EQ(create("https://example.com/b.iso", "music").text("/data/task_id/0"), "dbid_13");
}

TEST_F(SimTest, AStopSignalEndsItWhileItMakesTasks) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        std::string problem;
        // Uses spawn() and a local variable instead of start(), which expects a port that this run
        // isn't meant to reach. The fixture's sim_ stays empty, so TearDown() does nothing.
        auto sim = SimProcess::spawn(SYNODS_SIM_PATH, {"--tasks", "1000000"}, kPassword, &problem);
        ASSERT_TRUE(sim) << problem;
        // Past its start-up, and far from done with a million tasks.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(sim->stop(signal_number), 0) << strsignal(signal_number);
        // It stopped before it came up.
        EXPECT_EQ(sim->unread_output(), "") << strsignal(signal_number);
    }
}

// A NAS keeps a title in a legacy encoding as its bytes, and sends them so.
TEST_F(SimTest, TitlesKeepTheirBytesWhenTheyAreNotUtf8) {
    // A hex escape in a string literal runs on through any hex digits after it. Here a space or a
    // dot ends each one, so keep such a character there when changing the titles.
    start({"--tick-ms", kFrozen, "--task-title", "caf\xe9 legacy.avi", "--task-title",
           "\xff\xfe.mkv"});
    log_in();
    ASSERT_EQ(create("https://example.com/disk%FF%E9.iso", "video").code(), 0);
    // The length prefix counts bytes, so the name of one non-ASCII byte and six plain ones is 7
    // long.
    ASSERT_EQ(upload("old.torrent", "d4:infod6:lengthi5e4:name7:\xc3(x.isoee", "video").code(), 0);
    // Read as raw text, because yyjson in its strict mode refuses a body that isn't valid UTF-8
    // and parse() would fail.
    const auto listed = client_->Get(
        (std::string(kTask) + "?" + kTaskApi + "&method=list&additional=file&_sid=" + sid_).c_str(),
        cookie("id=" + sid_));
    ASSERT_TRUE(listed);
    const std::string& body = listed->body;
    for (const std::string title :
         {"caf\xe9 legacy.avi", "\xff\xfe.mkv", "disk\xff\xe9.iso", "\xc3(x.iso"}) {
        // The bytes must stand in the JSON unchanged, neither escaped nor replaced, in the title
        // and in the file entry alike.
        EXPECT_NE(body.find("\"title\":\"" + title + "\""), std::string::npos) << title;
        EXPECT_NE(body.find("\"filename\":\"" + title + "\""), std::string::npos) << title;
    }
    // Two tasks from --task-title, one from the URL and one from the upload.
    EXPECT_NE(body.find("\"total\":4"), std::string::npos) << body;
}

}  // namespace
