/*
 * Checks how download tasks are created on a fake NAS: from one URL, a list of URLs or a torrent
 * file, and through the call that also returns the new task's id. Replies are queued or come from
 * a handler, and the recorded request is compared whole or by field. URLs go out as form posts and
 * torrents as multipart bodies, so the helpers rebuild or take apart both formats. The last tests
 * cover ds_create_task, which tries version 2, falls back to version 1 and a listing when refused,
 * and remembers that until the next connect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/nas.h"
#include "synology/core/core.h"

using fake::json;

namespace {

// The library sends this same text between the parts. Its 28 characters are included in the fixed
// numbers of upload_size.
const std::string kBoundary = "----TdBoundary98234710293847";
constexpr const char* kOk = R"({"success":true})";
constexpr long kTwentyMiB = 20L * 1024 * 1024;

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a string literal.
        char name[] = "/tmp/synods-add-XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~TempDir() {
        // With an error_code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // The bytes carry their own length, so a file may hold NUL bytes. A file of the same name is
    // overwritten.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string path = path_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the caller gets the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Returns the bare name and not the full path, so the result can be put in front of a file
    // name for write().
    std::string mkdir(const std::string& name) const {
        std::filesystem::create_directory(path_ + "/" + name);
        return name;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The raw value of one field of a form body.
std::string form_field(const std::string& body, const std::string& key) {
    // The added & lets the first field match like the others and keeps a key from matching the end
    // of a longer one. For "a=1&b=2" and key b the match is at 4, and the value starts at 4 + 1 +
    // 2 = 7.
    std::string from = "&" + body;
    std::size_t at = from.find("&" + key + "=");
    // A marker of its own keeps a missing field apart from one that is present but empty.
    if (at == std::string::npos) return "<absent>";
    std::size_t start = at + key.size() + 2;
    // For the last field find returns npos. The count is then larger than what remains, and substr
    // stops at the end of the text.
    return from.substr(start, from.find('&', start) - start);
}

// The whole of a form POST as the library sends it.
std::string form_post(const std::string& target, int port, const std::string& cookie,
                      const std::string& body) {
    // The order of the headers is part of the comparison. kUserAgent has to bring its own line
    // break, because the next header follows it directly.
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           fake::kUserAgent +
           "Connection: close\r\n"
           "Cookie: " +
           cookie + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Undoes one level of encoding, so %252C becomes %2C. A plus sign stays a plus sign, and a percent
// sign with fewer than two characters behind it is copied.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of one named part of a multipart body.
std::string part_value(const std::string& body, const std::string& name) {
    // The blank line must follow the quoted name at once, so the file part, which has its filename
    // there, is reported as absent.
    std::string head = "name=\"" + name + "\"\r\n\r\n";
    std::size_t at = body.find(head);
    if (at == std::string::npos) return "<absent>";
    std::size_t start = at + head.size();
    // The value ends at the first line break, so the helper suits only values that hold none.
    return body.substr(start, body.find("\r\n", start) - start);
}

// 580 fixed bytes of parts and 36 of the closing delimiter wrap the texts.
std::size_t upload_size(std::size_t destination, std::size_t sid, std::size_t file_name,
                        std::size_t file) {
    // The closing 36 are a line break, two dashes, the boundary, two dashes and a line break: 2 +
    // 2 + 28 + 2 + 2. With "video", "SID1", a name of 11 characters and 7 bytes of file the body
    // has 580 + 5 + 4 + 11 + 7 + 36 = 643 bytes.
    return 580 + destination + sid + file_name + file + 36;
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty directory and
// its own small torrent.
class TaskAdd : public fake::NasTest {
  protected:
    void SetUp() override {
        // The override replaces the base SetUp, so the base version has to be called here or its
        // preparation is lost.
        fake::NasTest::SetUp();
        torrent = dir.write("t.torrent", "d4:infoe");
    }
    TempDir dir;
    std::string torrent;
};

// The same destination goes through both ways of adding: percent-encoded in the form, unchanged in
// the multipart body. Only leading separators are removed, so "/a b/c/" keeps its last slash, and
// what is empty after that becomes "personal".
TEST_F(TaskAdd, DestinationLosesLeadingSeparatorsOrBecomesPersonal) {
    struct Case {
        const char* destination;
        const char* in_form;
        const char* in_upload;
    } cases[] = {
        {nullptr, "personal", "personal"},     {"", "personal", "personal"},
        {"/\\//", "personal", "personal"},     {"//\\video", "video", "video"},
        {"/a b/c/", "a%20b%2Fc%2F", "a b/c/"},
    };
    for (const auto& c : cases) {
        const char* shown = c.destination ? c.destination : "(null)";
        fake::Request req = answer(kOk, [&] { EXPECT_EQ(ds_add_url("u", c.destination), 0); });
        EXPECT_EQ(form_field(req.body, "destination"), c.in_form) << shown;
        req = answer(kOk, [&] { EXPECT_EQ(ds_add_torrent(torrent.c_str(), c.destination), 0); });
        EXPECT_EQ(part_value(req.body, "destination"), c.in_upload) << shown;
    }
}

TEST_F(TaskAdd, UrlIsAFormPostWithEveryFieldEncoded) {
    // A new login hands out a session id with characters that need encoding. This shows the two
    // uses apart: encoded as _sid in the body, raw in the cookie.
    server.push(json(R"({"success":true,"data":{"sid":"a+b/c=","did":"D"}})"));
    ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "pw"), 0);
    fake::Request req = answer(kOk, [] {
        EXPECT_EQ(ds_add_url("magnet:?xt=urn:btih:AB12&dn=My File&tr=udp://t.example:80/a",
                             "/downloads/tv"),
                  0);
    });
    // The & and = inside the magnet link are encoded, or its "&dn=" would begin a new form field.
    const std::string body =
        "api=SYNO.DownloadStation.Task&version=1&method=create"
        "&uri=magnet%3A%3Fxt%3Durn%3Abtih%3AAB12%26dn%3DMy%20File%26tr%3Dudp%3A%2F%2Ft.example"
        "%3A80%2Fa&destination=downloads%2Ftv&_sid=a%2Bb%2Fc%3D";
    EXPECT_EQ(req.raw, form_post("/webapi/DownloadStation/task.cgi", server.port(),
                                 "id=a+b/c=; did=D", body));
}

// The NAS splits its uri field at commas, so one URL holding a comma must not
// reach it as two.
TEST_F(TaskAdd, CommaInsideAUrlStaysInThatUrl) {
    // The comma is encoded by itself first and then once more with the whole URL: it becomes %2C
    // and then %252C. A single decoding on the server leaves %2C, where there is no comma to split
    // at.
    fake::Request req = answer(
        kOk, [] { EXPECT_EQ(ds_add_url("https://example.com/get?files=a,b.iso", nullptr), 0); });
    EXPECT_EQ(form_field(req.body, "uri"), "https%3A%2F%2Fexample.com%2Fget%3Ffiles%3Da%252Cb.iso");
}

TEST_F(TaskAdd, MagnetLinkOfManyTrackersIsSentWhole) {
    std::string url = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=big";
    // The link grows past 64 KiB, many times what fits in the path of a GET. It travels in the
    // body of a POST, so no such limit applies.
    for (int i = 0; url.size() < 64 * 1024; ++i) {
        url += "&tr=udp://tracker" + std::to_string(i) + ".example.org:6969/announce";
    }
    fake::Request req = answer(kOk, [&] { EXPECT_EQ(ds_add_url(url.c_str(), nullptr), 0); });
    // The link holds no comma, so decoding once must give back the original text.
    EXPECT_EQ(percent_decode(form_field(req.body, "uri")), url);
    EXPECT_EQ(form_field(req.body, "_sid"), "SID1");
    EXPECT_EQ(req.header("Content-Length"), std::to_string(req.body.size()));
}

TEST_F(TaskAdd, UploadIsTheExactMultipartBody) {
    // The length of 7 is given because a plain literal would end at the first NUL. The line break
    // at the end belongs to the file and must be kept beside the one the format adds after it.
    const std::string bytes("d\0x\0\xff\r\n", 7);
    // On Linux a backslash is an ordinary character in a file name and no separator, so the name
    // is sent with it.
    std::string path = dir.write("a\\b.torrent", bytes);
    fake::Request req = answer(kOk, [&] { EXPECT_EQ(ds_add_torrent(path.c_str(), "/video"), 0); });
    const std::string delimiter = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=";
    const std::string expected = delimiter + "\"api\"\r\n\r\nSYNO.DownloadStation.Task\r\n" +
                                 delimiter + "\"version\"\r\n\r\n1\r\n" +  //
                                 delimiter + "\"method\"\r\n\r\ncreate\r\n" + delimiter +
                                 "\"destination\"\r\n\r\nvideo\r\n" + delimiter +
                                 "\"_sid\"\r\n\r\nSID1\r\n" + delimiter +
                                 "\"file\"; filename=\"a\\b.torrent\"\r\n"
                                 "Content-Type: application/x-bittorrent\r\n\r\n" +
                                 bytes + "\r\n--" + kBoundary + "--\r\n";
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/webapi/DownloadStation/task.cgi");
    EXPECT_EQ(req.header("Content-Type"), "multipart/form-data; boundary=" + kBoundary);
    EXPECT_EQ(req.header("Cookie"), fake::kCookie);
    EXPECT_EQ(req.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(req.body, expected);
    // Ties the sum in upload_size to a body that was just compared byte for byte, so the tests
    // with larger bodies can use the sum alone.
    EXPECT_EQ(req.body.size(), upload_size(5, 4, 11, 7));
}

TEST_F(TaskAdd, LongDestinationAndFileNameAreSentWhole) {
    const std::string destination(3000, 'd');
    // The name has 245 + 8 = 253 characters, close to the 255 that common Linux file systems
    // allow.
    const std::string name = std::string(245, 'n') + ".torrent";
    std::string path = dir.write(name, "d4:infoe");
    fake::Request req =
        answer(kOk, [&] { EXPECT_EQ(ds_add_torrent(path.c_str(), destination.c_str()), 0); });
    EXPECT_EQ(part_value(req.body, "destination"), destination);
    EXPECT_NE(req.body.find("filename=\"" + name + "\"\r\n"), std::string::npos);
    EXPECT_EQ(req.body.size(), upload_size(destination.size(), 4, name.size(), 8));
}

TEST_F(TaskAdd, TorrentFileSizeIsOneByteTo20MiB) {
    // A file of exactly 20,971,520 bytes is the largest that is sent. The refused cases lie just
    // outside the range, at 0 bytes and at one byte more.
    const std::string most(kTwentyMiB, 'x');
    std::string path = dir.write("most.torrent", most);
    fake::Request req = answer(kOk, [&] { EXPECT_EQ(ds_add_torrent(path.c_str(), "v"), 0); });
    // A wrong size ends the test, because the offset below holds only for a body of this layout.
    ASSERT_EQ(req.body.size(), upload_size(1, 4, 12, most.size()));
    // These are the terms of upload_size that come before the file, so its bytes start at offset
    // 597.
    const std::size_t preamble = 580 + 1 + 4 + 12;
    // The comparison yields only a number, so a mismatch does not print 20 MiB of text.
    EXPECT_EQ(req.body.compare(preamble, most.size(), most), 0);

    struct Case {
        std::string bytes;
        const char* error;
    } refused[] = {
        {"", "Invalid torrent file size: 0"},
        {most + "x", "Invalid torrent file size: 20971521"},
    };
    server.clear_requests();
    for (const auto& c : refused) {
        path = dir.write("refused.torrent", c.bytes);
        EXPECT_EQ(ds_add_torrent(path.c_str(), "v"), -1);
        EXPECT_STREQ(ds_last_error(), c.error);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// A FIFO that nobody writes to, or a device, would block the call forever.
TEST_F(TaskAdd, OnlyRegularFilesAreRead) {
    int fds[2];
    // Both ends stay open until the loop is over, so reading this pipe would wait for data and
    // never see an end.
    ASSERT_EQ(::pipe(fds), 0);
    // The /proc entry gives the open pipe a path, the only form in which the call accepts a file.
    const std::string pipe_path = "/proc/self/fd/" + std::to_string(fds[0]);
    const std::string fifo = dir.path() + "/fifo.torrent";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pipe, a named FIFO, a character device and a directory are each refused for their type.
    // Reading /dev/zero would go on without end.
    for (const std::string& path : {pipe_path, fifo, std::string("/dev/zero"), dir.path()}) {
        EXPECT_EQ(ds_add_torrent(path.c_str(), nullptr), -1);
        EXPECT_EQ(ds_last_error(), "Not a regular file: " + path);
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(server.request_count(), 0u);
}

// Null and the empty text share one message. A path that names nothing is another failure, and its
// message repeats the path.
TEST_F(TaskAdd, MissingOrUnopenableTorrentPath) {
    EXPECT_EQ(ds_add_torrent(nullptr, nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "File path cannot be empty");
    EXPECT_EQ(ds_add_torrent("", nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "File path cannot be empty");
    std::string missing = dir.path() + "/none.torrent";
    EXPECT_EQ(ds_add_torrent(missing.c_str(), nullptr), -1);
    EXPECT_EQ(ds_last_error(), "Failed to open torrent file: " + missing);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TaskAdd, TextsThatWouldForgeTheUploadAreRefused) {
    // A double quote would end the quoted filename early, and a line break would begin a new
    // header, so such texts are refused before anything is sent.
    const std::string name_error =
        "Invalid character in torrent file name (double quote or line break)";
    const std::string destination_error =
        "Invalid character in destination (double quote or line break)";
    struct Case {
        std::string file;
        const char* destination;
        std::string error;
    } cases[] = {
        {"a\"b.torrent", nullptr, name_error},
        {"a\rb.torrent", nullptr, name_error},
        {"a\nb.torrent", nullptr, name_error},
        {"ok.torrent", "v\"x", destination_error},
        {"ok.torrent", "v\r\nContent-Type: text/plain", destination_error},
        {"ok.torrent", "/\n", destination_error},
        // Only the last component of the path is sent, so the folder may hold a quote.
        {dir.mkdir("q\"dir") + "/ok.torrent", "v", ""},
    };
    // Name and destination are tested separately, each with its own message. A destination of a
    // slash and a line break is refused too: it is not taken for empty once the slash is gone.
    for (const auto& c : cases) {
        std::string path = dir.write(c.file, "d4:infoe");
        server.clear_requests();
        // A reply is queued even where nothing should be sent. It is the same each time, so a
        // leftover one cannot change a later case.
        server.push(json(kOk));
        EXPECT_EQ(ds_add_torrent(path.c_str(), c.destination), c.error.empty() ? 0 : -1) << c.file;
        EXPECT_EQ(ds_last_error(), c.error) << c.file;
        EXPECT_EQ(server.request_count(), c.error.empty() ? 1u : 0u) << c.file;
    }
    server.clear_requests();
}

TEST_F(TaskAdd, TorrentHoldingTheBoundaryIsRefused) {
    // The boundary marks where a part ends, so file bytes that hold it would make the receiver end
    // the file too early.
    std::string path = dir.write("b.torrent", "d8:announce" + kBoundary + "e");
    EXPECT_EQ(ds_add_torrent(path.c_str(), nullptr), -1);
    EXPECT_EQ(ds_last_error(), "Torrent file contains the upload boundary text " + kBoundary +
                                   " and cannot be sent");
    EXPECT_EQ(server.request_count(), 0u);
}

// Empty entries are dropped, so "\r\n" does not produce an extra URL. White space inside an entry
// is kept and encoded: "a b\tc" is sent as a%20b%09c.
TEST_F(TaskAdd, ListEntriesEndAtAnyLineBreakAndLoseSurroundingWhiteSpace) {
    struct Case {
        const char* list;
        int rc;
        std::vector<std::string> uris;
        // A missing list and a list of nothing but white space both give -1, but with different
        // messages.
        const char* error;
    } cases[] = {
        {"u1\r\nu2", 2, {"u1", "u2"}, ""},
        {"u1\r\n\r\nu2\n", 2, {"u1", "u2"}, ""},
        {"u1\ru2\r", 2, {"u1", "u2"}, ""},
        {"\t u1 \t\n  u2\v\f", 2, {"u1", "u2"}, ""},
        {"a b\tc\nd", 2, {"a%20b%09c", "d"}, ""},
        {" \r\n\t\n \v", -1, {}, "No valid URLs found in batch"},
        {"", -1, {}, "URLs list cannot be empty"},
        {nullptr, -1, {}, "URLs list cannot be empty"},
    };
    server.set_handler([](const fake::Request&) { return json(kOk); });
    for (const auto& c : cases) {
        const char* shown = c.list ? c.list : "(null)";
        server.clear_requests();
        EXPECT_EQ(ds_add_urls(c.list, "/dl"), c.rc) << shown;
        EXPECT_STREQ(ds_last_error(), c.error) << shown;
        std::vector<fake::Request> sent = server.requests();
        // There is one request per entry, in the order of the list. The size check keeps the index
        // below inside both vectors.
        ASSERT_EQ(sent.size(), c.uris.size()) << shown;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(form_field(sent[i].body, "uri"), c.uris[i]) << shown;
            EXPECT_EQ(form_field(sent[i].body, "destination"), "dl") << shown;
        }
    }
}

// The result counts the tasks created, so it is 0 and not -1 when every entry is refused. In that
// case the message is the last failure by itself, and once something was added it starts with the
// entry that failed, as in "u1: ".
TEST_F(TaskAdd, ListCountsCreatedEntriesAndKeepsTheLastFailure) {
    const fake::Step ok = json(kOk);
    const fake::Step refused = json(R"({"success":false,"error":{"code":400}})");
    const fake::Step full = json(R"({"success":false,"error":{"code":401}})");
    const fake::Step dropped{fake::Action::CloseAtOnce, "", 0};
    // A call that added some still names the last entry that failed.
    struct Case {
        std::vector<fake::Step> replies;
        int rc;
        const char* error;
        int kind;
        int code;
    } cases[] = {
        {{refused, full},
         0,
         "Add URL failed (code 401: Max number of tasks reached)",
         DS_ERR_NAS,
         401},
        {{refused, ok}, 1, "u1: Add URL failed (code 400: File upload failed)", DS_ERR_NAS, 400},
        {{ok, refused}, 1, "u2: Add URL failed (code 400: File upload failed)", DS_ERR_NAS, 400},
        {{dropped, ok},
         1,
         "u1: HTTP add url failed: Empty response from server",
         DS_ERR_TRANSPORT,
         0},
        {{ok, ok}, 2, "", DS_OK, 0},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        for (const auto& step : c.replies) server.push(step);
        EXPECT_EQ(ds_add_urls("u1\nu2", nullptr), c.rc);
        EXPECT_STREQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), c.kind);
        EXPECT_EQ(ds_last_nas_code(), c.code);
        // Both entries are always tried: neither a refusal nor a dropped connection at u1 keeps u2
        // from being sent.
        EXPECT_EQ(server.request_count(), 2u);
    }
}

// URL and torrent follow the same rule: a positive code from the NAS is the result, and other
// failures give -1. The text "true" is not the JSON value true, so it fails, and its code 105.0 is
// no integer and is shown as 0.
TEST_F(TaskAdd, RepliesDecideTheResult) {
    // A complete set of headers with nothing behind them: the transfer itself works, but there is
    // no JSON to read, so the failure is one of parsing and not of HTTP.
    const fake::Step no_body{fake::Action::Reply, "HTTP/1.1 200 OK\r\n\r\n", 0};
    const fake::Step dropped{fake::Action::CloseAtOnce, "", 0};
    enum Op { kUrl, kTorrent };
    struct Case {
        Op op;
        fake::Step reply;
        int rc;
        const char* error;
    } cases[] = {
        {kUrl, json(R"({"success":true,"data":{"taskid":[1]}})"), 0, ""},
        {kUrl, json(R"({"success":false,"error":{"code":400}})"), 400,
         "Add URL failed (code 400: File upload failed)"},
        {kUrl, json(R"({"success":false})"), -1, "Add URL failed (code 0: Synology error)"},
        {kUrl, json(R"({"success":false,"error":{"code":0}})"), -1,
         "Add URL failed (code 0: Synology error)"},
        {kUrl, json(R"({"success":"true","error":{"code":105.0}})"), -1,
         "Add URL failed (code 0: Synology error)"},
        {kUrl, json("[]"), -1, "Add URL failed (code 0: Synology error)"},
        {kUrl, json("<html>"), -1, "Failed to parse add_url JSON response: <html>"},
        {kUrl, no_body, -1, "Failed to parse add_url JSON response: empty"},
        {kUrl, dropped, -1, "HTTP add url failed: Empty response from server"},
        {kTorrent, json(R"({"success":true,"data":null})"), 0, ""},
        {kTorrent, json(R"({"success":false,"error":{"code":401}})"), 401,
         "Add torrent failed (code 401: Max number of tasks reached)"},
        {kTorrent, json("{}"), -1, "Add torrent failed (code 0: Synology error)"},
        {kTorrent, json("oops"), -1, "Failed to parse add_torrent JSON response: oops"},
        {kTorrent, no_body, -1, "Failed to parse add_torrent JSON response: empty"},
        {kTorrent, dropped, -1, "HTTP add torrent failed: Empty response from server"},
    };
    for (const auto& c : cases) {
        server.push(c.reply);
        int rc = c.op == kUrl ? ds_add_url("u", nullptr) : ds_add_torrent(torrent.c_str(), nullptr);
        EXPECT_EQ(rc, c.rc) << c.error;
        EXPECT_STREQ(ds_last_error(), c.error);
    }
}

TEST_F(TaskAdd, CreatingWaitsLongerThanAShortSessionTimeout) {
    // The session timeout is 1 second and the server waits 1.5, so both calls can succeed only if
    // creating a task is given more time than the session allows.
    ASSERT_EQ(ds_set_timeout(1), 0);
    server.set_handler([](const fake::Request&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return json(kOk);
    });
    EXPECT_EQ(ds_add_url("u", nullptr), 0) << ds_last_error();
    EXPECT_EQ(ds_add_torrent(torrent.c_str(), nullptr), 0) << ds_last_error();
    // Leaves the timeout at 10 seconds and not at 1. The checks above do not stop the test when
    // they fail, so this line is still reached.
    ds_set_timeout(10);
}

TEST_F(TaskAdd, NothingIsSentWithoutSessionOrUrl) {
    EXPECT_EQ(ds_add_url(nullptr, nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "URL cannot be empty");
    EXPECT_EQ(ds_add_url("", "v"), -1);
    EXPECT_STREQ(ds_last_error(), "URL cannot be empty");
    ds_disconnect();
    // Forgets what was recorded up to the disconnect, so the final 0 speaks only for the calls
    // below.
    server.clear_requests();
    EXPECT_EQ(ds_add_url("u", nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_add_urls("u", nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_add_torrent(torrent.c_str(), nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(server.request_count(), 0u);
}

// ---------------------------------------------------------------------------
// Creating a task and learning its id.

const std::string kListTarget =
    "/webapi/DownloadStation/task.cgi?api=SYNO.DownloadStation.Task&version=1&method=list"
    "&additional=detail,transfer&_sid=SID1";
// Code 102 is one of three, with 103 and 104, that make ds_create_task turn to version 1.
constexpr const char* kNoApi = R"({"success":false,"error":{"code":102}})";

// The id is wrapped in a list, the form in which version 2 reports it. It is pasted in without
// escaping, so it must hold no quote or backslash.
std::string created(const std::string& id) {
    return R"({"success":true,"data":{"task_id":[")" + id + R"("]}})";
}

TEST_F(TaskAdd, CreateTaskPostsTheVersion2FormAndReturnsTheId) {
    // Quotes, comma and backslash test two layers. The URL is first written as a JSON string in an
    // array, which puts a backslash before each quote and backslash, and that text is then
    // percent-encoded. The comma is encoded once and not twice as in version 1, since the array
    // already keeps the URL in one piece.
    const std::string url = "magnet:?xt=urn:btih:AB&dn=a \"b\",c\\d";
    fake::Request req = answer(created("dbid_9"), [&] {
        EXPECT_STREQ(ds_create_task(url.c_str(), "//tv/new"), "dbid_9");
    });
    EXPECT_STREQ(ds_last_error(), "");
    const std::string body =
        "api=SYNO.DownloadStation2.Task&version=2&method=create&type=%22url%22"
        "&url=%5B%22magnet%3A%3Fxt%3Durn%3Abtih%3AAB%26dn%3Da%20%5C%22b%5C%22%2Cc%5C%5Cd%22%5D"
        "&destination=%22tv%2Fnew%22&create_list=false";
    // Version 2 takes the session in the target, not as a field of the body.
    EXPECT_EQ(req.raw,
              form_post("/webapi/entry.cgi?_sid=SID1", server.port(), fake::kCookie, body));
    EXPECT_EQ(percent_decode(form_field(req.body, "url")),
              R"(["magnet:?xt=urn:btih:AB&dn=a \"b\",c\\d"])");

    // The default folder is used for a missing destination and for one of separators only. It is a
    // JSON string as well, so it is sent with its quotes.
    req = answer(created("x"), [] { ds_create_task("u", nullptr); });
    EXPECT_EQ(percent_decode(form_field(req.body, "destination")), "\"personal\"");
    req = answer(created("x"), [] { ds_create_task("u", "/\\"); });
    EXPECT_EQ(percent_decode(form_field(req.body, "destination")), "\"personal\"");
}

TEST_F(TaskAdd, CreateTaskRepliesDecideTheResult) {
    // An empty text as the result has two meanings: the call failed, or the task was created but
    // its id could not be read. Only the error state tells them apart, so text, message and kind
    // are all checked.
    struct Case {
        fake::Step reply;
        const char* id;
        const char* error;
        int kind;
    } cases[] = {
        {json(created("dbid_1")), "dbid_1", "", DS_OK},
        {json(R"({"success":true,"data":{"task_id":["a","b"]}})"), "a", "", DS_OK},
        {json(R"({"success":true,"data":{"task_id":[]}})"), "", "", DS_OK},
        {json(R"({"success":true,"data":{"task_id":[7]}})"), "", "", DS_OK},
        {json(R"({"success":true,"data":{"task_id":"dbid_1"}})"), "", "", DS_OK},
        {json(R"({"success":true})"), "", "", DS_OK},
        {json("{\"success\":true,\"data\":{\"task_id\":[\"id\xff\"]}}"), "id\xEF\xBF\xBD", "",
         DS_OK},
        // Handed back as a C text, the id would be cut to another.
        {json(R"({"success":true,"data":{"task_id":["dbid_1\u0000x"]}})"), "",
         "Create task reply carried no usable id", DS_ERR_PROTOCOL},
        {json(R"({"success":false,"error":{"code":400}})"), "",
         "Add URL failed (code 400: File upload failed)", DS_ERR_NAS},
        {json(R"({"success":false,"error":{"code":101}})"), "",
         "Add URL failed (code 101: Invalid parameter)", DS_ERR_NAS},
        {json(R"({"success":false})"), "", "Add URL failed (code 0: Synology error)", DS_ERR_NAS},
        // Not the NAS's envelope, so not its answer that the API is missing.
        {json(R"({"error":{"code":102}})"), "",
         "Add URL failed (code 102: The requested API does not exist)", DS_ERR_PROTOCOL},
        {json("<html>"), "", "Failed to parse add_url JSON response: <html>", DS_ERR_PROTOCOL},
        {fake::Step{fake::Action::CloseAtOnce, "", 0}, "",
         "HTTP add url failed: Empty response from server", DS_ERR_TRANSPORT},
    };
    // Of several ids the first is taken, and an id outside a list is not read at all. A byte that
    // is not valid UTF-8, such as FF, comes back as EF BF BD, the replacement character.
    for (const auto& c : cases) {
        server.clear_requests();
        server.push(c.reply);
        EXPECT_STREQ(ds_create_task("u", nullptr), c.id) << c.error;
        EXPECT_STREQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), c.kind) << c.error;
        // Only "no such API" falls back: one request each.
        EXPECT_EQ(server.request_count(), 1u) << c.error;
    }
}

// Older firmware: version 1 adds it, one listing finds it, and the session
// goes to version 1 at once from then on.
TEST_F(TaskAdd, CreateTaskFallsBackToVersion1AndFindsTheId) {
    const char* url = "http://example.com/a,b.iso";
    // Three tasks have the wanted URL, with times 5, 7 and 6, and the newest wins although its
    // time is the text "7". The task with time 9 does not count, because its uri is one character
    // longer.
    const std::string listing =
        R"({"success":true,"data":{"tasks":[)"
        R"({"id":"old","additional":{"detail":{"uri":"http://example.com/a,b.iso","create_time":5}}},)"
        R"({"id":"other","additional":{"detail":{"uri":"http://example.com/a,b.iso2","create_time":9}}},)"
        R"({"id":"new","additional":{"detail":{"uri":"http://example.com/a,b.iso","create_time":"7"}}},)"
        R"({"id":"same","additional":{"detail":{"uri":"http://example.com/a,b.iso","create_time":6}}}]}})";
    for (const char* refusal :
         {R"({"success":false,"error":{"code":102}})", R"({"success":false,"error":{"code":103}})",
          R"({"success":false,"error":{"code":104}})"}) {
        // Each refusal code needs a new login, since the session of the round before already goes
        // to version 1 at once.
        server.push(json(R"({"success":true,"data":{"sid":"SID1","did":"DID1"}})"));
        ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "secret"), 0);
        server.clear_requests();
        // Queued in the order the call uses them: the refusal of version 2, the creation through
        // version 1, and the listing that is searched for the id.
        server.push(json(refusal));
        server.push(json(kOk));
        server.push(json(listing));
        EXPECT_STREQ(ds_create_task(url, "tv"), "new") << refusal;
        EXPECT_STREQ(ds_last_error(), "") << refusal;
        const auto sent = server.requests();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].target, "/webapi/entry.cgi?_sid=SID1");
        EXPECT_EQ(sent[1].target, "/webapi/DownloadStation/task.cgi");
        EXPECT_EQ(sent[1].body,
                  "api=SYNO.DownloadStation.Task&version=1&method=create"
                  "&uri=http%3A%2F%2Fexample.com%2Fa%252Cb.iso&destination=tv&_sid=SID1");
        EXPECT_EQ(sent[2].method, "GET");
        EXPECT_EQ(sent[2].target, kListTarget);

        // Remembered: version 1 straight away.
        server.clear_requests();
        server.push(json(kOk));
        server.push(json(listing));
        EXPECT_STREQ(ds_create_task(url, "tv"), "new");
        ASSERT_EQ(server.request_count(), 2u);
        EXPECT_EQ(server.requests()[0].target, "/webapi/DownloadStation/task.cgi");
    }
    // A NAS that keeps the URL as it was sent, its comma as %2C, lists it so.
    server.push(json(kOk));
    // Both spellings of the URL match, so the time decides again, and 6 beats 5.
    server.push(json(
        R"({"success":true,"data":{"tasks":[{"id":"old","additional":{"detail":{"uri":)"
        R"("http://example.com/a,b.iso","create_time":5}}},{"id":"sent","additional":{"detail":)"
        R"({"uri":"http://example.com/a%2Cb.iso","create_time":6}}}]}})"));
    EXPECT_STREQ(ds_create_task(url, "tv"), "sent");
    // A new connect forgets it.
    server.push(json(R"({"success":true,"data":{"sid":"SID1","did":"DID1"}})"));
    ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "secret"), 0);
    server.clear_requests();
    // Just one reply is queued, in the form of version 2, so "v2" can come back only if the call
    // starts there again.
    server.push(json(created("v2")));
    EXPECT_STREQ(ds_create_task(url, "tv"), "v2");
    EXPECT_EQ(server.last_request().target, "/webapi/entry.cgi?_sid=SID1");
}

TEST_F(TaskAdd, CreateTaskThroughVersion1Outcomes) {
    // Once version 1 has added the task, a listing that fails or lacks it gives an empty id
    // without an error, because the creation itself succeeded. If version 1 refuses too, even with
    // 102, its error is reported and nothing further is tried.
    struct Case {
        fake::Step add;
        fake::Step listing;  // not used when adding failed
        const char* id;
        const char* error;
        // Three requests are the refusal, the creation and the listing. Two mean that the listing
        // was never asked for.
        std::size_t requests;
    } cases[] = {
        {json(kOk), json(R"({"success":true,"data":{"tasks":[{"id":"a"}]}})"), "", "", 3},
        // Only objects are tasks, and a uri matches only whole.
        {json(kOk),
         json(R"({"success":true,"data":{"tasks":[7,"u",{"id":"a","additional":{"detail":)"
              R"({"uri":"u\u0000x"}}},{"id":"b","additional":{"detail":{"uri":"u"}}}]}})"),
         "b", "", 3},
        {json(kOk),
         json(R"({"success":true,"data":{"tasks":[{"id":"a\u0000b","additional":{"detail":)"
              R"({"uri":"u"}}}]}})"),
         "", "Create task reply carried no usable id", 3},
        {json(kOk), json(R"({"success":true})"), "", "", 3},
        {json(kOk), json(R"({"success":false,"error":{"code":105}})"), "", "", 3},
        {json(kOk), json("oops"), "", "", 3},
        {json(kOk), fake::Step{fake::Action::CloseAtOnce, "", 0}, "", "", 3},
        {json(R"({"success":false,"error":{"code":401}})"), json(kOk), "",
         "Add URL failed (code 401: Max number of tasks reached)", 2},
        {json(R"({"success":false,"error":{"code":102}})"), json(kOk), "",
         "Add URL failed (code 102: The requested API does not exist)", 2},
    };
    // In the second case the uri of a is "u", a NUL and "x". Compared as C texts it would end at
    // the NUL and match "u", but compared whole it differs, so b is found.
    for (const auto& c : cases) {
        // Without a new login the next case would skip version 2, and the refusal queued for it
        // would be taken as the answer to the creation.
        server.push(json(R"({"success":true,"data":{"sid":"SID1","did":"DID1"}})"));
        ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "secret"), 0);
        server.clear_requests();
        server.push(json(kNoApi));
        server.push(c.add);
        // The listing is queued only when it will be fetched. A leftover reply would otherwise be
        // waiting when the next case logs in.
        if (c.requests == 3) server.push(c.listing);
        EXPECT_STREQ(ds_create_task("u", nullptr), c.id) << c.error;
        EXPECT_STREQ(ds_last_error(), c.error);
        EXPECT_EQ(server.request_count(), c.requests) << c.error;
    }
}

// Null and empty URLs are refused before either version is tried. The result is an empty text in
// every case, so the kind is what separates a bad argument from a missing session.
TEST_F(TaskAdd, CreateTaskSendsNothingWithoutSessionOrUrl) {
    EXPECT_STREQ(ds_create_task(nullptr, nullptr), "");
    EXPECT_STREQ(ds_last_error(), "URL cannot be empty");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    EXPECT_STREQ(ds_create_task("", "tv"), "");
    EXPECT_STREQ(ds_last_error(), "URL cannot be empty");
    EXPECT_EQ(server.request_count(), 0u);
    ds_disconnect();
    server.clear_requests();
    // The empty URL is an error as well, but the missing session is found first and is the one
    // reported.
    EXPECT_STREQ(ds_create_task("", nullptr), "");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NOT_CONNECTED);
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
