// Adding tasks to the simulator by URL, by a list of URLs and by torrent upload.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixture.h"

namespace integ {
namespace {

// Each test adds tasks of its own URLs and finds them by those.
class Adding : public SimSuite {
  public:
    // The simulator is started once for the whole suite, so a task added by one test is still
    // listed in the next. Tests therefore search by URL or title, or compare with a count taken
    // beforehand, and do not expect a fixed total.
    static void SetUpTestSuite() { start_suite_sim({"--tick-ms", kFrozen}); }

  protected:
    static Json listing() { return Json(ds_list_tasks()); }
};

// A directory of its own, removed with what it holds.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the final name over the six X's in place, so it needs a writable buffer.
        // On failure path stays empty, which is what the test asserts on and the destructor
        // checks.
        std::string pattern = ::testing::TempDir() + "synods-integ-XXXXXX";
        if (mkdtemp(&pattern[0])) path = pattern;
    }
    ~TempDir() {
        // The overload taking an error_code reports a failed removal there and not by a
        // filesystem_error, which would end the program if it left a destructor.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

TEST_F(Adding, UrlGoesToItsDestination) {
    struct Case {
        const char* url;
        const char* destination;
        const char* title;
        const char* lands_in;
    } cases[] = {
        {"https://example.com/files/ubuntu.iso", "video", "ubuntu.iso", "video"},
        {"https://example.com/files/show.mkv", "/video/tv", "show.mkv", "video/tv"},
        // No destination: the NAS's default one.
        {"https://example.com/files/other.iso", nullptr, "other.iso", "downloads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ds_add_url(c.url, c.destination), 0) << ds_last_error();
        EXPECT_STREQ(ds_last_error(), "");
        const Json tasks = listing();
        yyjson_val* task = find_by(tasks, "uri", c.url);
        // ASSERT leaves the test on a null task, so the member reads below have a record to work
        // on.
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(text_of(task, "title"), c.title);
        // Destinations are listed without their leading slash: "/video/tv" comes back as
        // "video/tv".
        EXPECT_EQ(text_of(task, "destination"), c.lands_in);
        EXPECT_EQ(text_of(task, "status"), "waiting");
        EXPECT_EQ(text_of(task, "username"), kAccount);
    }
}

// The NAS splits its uri field at commas: a URL holding one must stay one task.
TEST_F(Adding, UrlWithACommaIsOneTask) {
    // Counted before the add because the other tests' tasks may already be there; splitting at the
    // comma would raise the count by two, not one.
    const std::size_t before = listing().elements().size();
    ASSERT_EQ(ds_add_url("https://example.com/get?files=a,b.iso", "video"), 0) << ds_last_error();
    const Json tasks = listing();
    EXPECT_EQ(tasks.elements().size(), before + 1);
    EXPECT_NE(find_by(tasks, "uri", "https://example.com/get?files=a,b.iso"), nullptr);
}

TEST_F(Adding, UrlListAddsOneTaskPerLine) {
    const char* urls[] = {"https://example.com/list/a.iso", "https://example.com/list/b.iso",
                          "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=c.mkv"};
    // The separators are deliberately uneven: an empty line, leading spaces, a trailing space and
    // a CRLF. The result must still be 3, so the empty line does not count as an entry and the
    // trimmed URLs are found exactly as written in the array.
    const std::string text = std::string(urls[0]) + "\n\n  " + urls[1] + " \r\n" + urls[2];
    EXPECT_EQ(ds_add_urls(text.c_str(), "music"), 3) << ds_last_error();
    EXPECT_STREQ(ds_last_error(), "");
    const Json tasks = listing();
    for (const char* url : urls) {
        yyjson_val* task = find_by(tasks, "uri", url);
        ASSERT_NE(task, nullptr) << url;
        EXPECT_EQ(text_of(task, "destination"), "music");
    }
    // A magnet link has no file name in a path; the title comes from its dn parameter, here c.mkv.
    EXPECT_EQ(text_of(find_by(tasks, "uri", urls[2]), "title"), "c.mkv");
    EXPECT_EQ(text_of(find_by(tasks, "uri", urls[2]), "type"), "bt");
}

TEST_F(Adding, DestinationOutsideTheSharesIsDenied) {
    const char* url = "https://example.com/denied/x.iso";
    // A single add returns the NAS's code itself, while the list call below returns how many were
    // added, so a refusal shows there as 0 and the reason is in ds_last_error().
    EXPECT_EQ(ds_add_url(url, "nope/x"), 403);
    EXPECT_STREQ(ds_last_error(), "Add URL failed (code 403: Destination denied)");
    // Every entry of a list refused: 0, with the last refusal's message.
    EXPECT_EQ(
        ds_add_urls("https://example.com/denied/y.iso\nhttps://example.com/denied/z.iso", "nope"),
        0);
    EXPECT_STREQ(ds_last_error(), "Add URL failed (code 403: Destination denied)");
    const Json tasks = listing();
    EXPECT_EQ(find_by(tasks, "uri", url), nullptr);
    // The listing is shared with the other tests, so it need not be empty; what must be absent is
    // the /denied/ path that these three URLs have in common.
    for (yyjson_val* task : tasks.elements()) {
        EXPECT_EQ(text_of(task, "uri").find("/denied/"), std::string::npos);
    }
}

// Writes a bencode byte string, its length in bytes, a colon and then the bytes: "info" becomes
// 4:info and an empty text becomes 0:.
std::string bencoded(const std::string& text) {
    return std::to_string(text.size()) + ":" + text;
}

TEST_F(Adding, TorrentTakesItsTitleAndSizeFromTheFile) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir.path + "/upload.torrent";
    {
        // The inner block closes the stream, and so flushes it, before ds_add_torrent opens the
        // same path.
        std::ofstream file(path, std::ios::binary);
        // Bencoded dictionaries keep their keys in sorted order, so announce comes before info,
        // and length, name, piece length and pieces follow each other inside it. The final "ee"
        // closes info and then the outer dictionary.
        file << "d" << bencoded("announce") << bencoded("http://tracker.example/announce")
             << bencoded("info") << "d" << bencoded("length") << "i5242880e" << bencoded("name")
             << bencoded("sample-image.iso") << bencoded("piece length") << "i262144e"
             << bencoded("pieces") << bencoded("") << "ee";
    }
    EXPECT_EQ(ds_add_torrent(path.c_str(), "home"), 0) << ds_last_error();
    EXPECT_STREQ(ds_last_error(), "");
    const Json tasks = listing();
    // Looked up by title, since an uploaded torrent has no URL: its uri is just the file's name
    // without the directory, as checked below.
    yyjson_val* task = find_by(tasks, "title", "sample-image.iso");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(text_of(task, "type"), "bt");
    EXPECT_EQ(text_of(task, "destination"), "home");
    EXPECT_EQ(text_of(task, "uri"), "upload.torrent");
    EXPECT_EQ(int_of(task, "size_total"), 5242880);
}

}  // namespace
}  // namespace integ
