// A task in full, moving tasks, the download schedule and the ids of tasks added, through
// the tool against the simulator.
#include <gtest/gtest.h>
#include <synods.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// A torrent of two files below a folder, with a tracker and a list of two more.
const std::string kTwoFileTorrent =
    "d8:announce27:http://one.example/announce"
    "13:announce-listll27:http://one.example/announceel27:http://two.example/announceee"
    "4:infod5:filesld6:lengthi1000e4:pathl4:docs9:notes.txteed6:lengthi2048e4:pathl8:data.bin"
    "eee4:name4:pack12:piece lengthi16384e6:pieces0:ee";

// What `show` says of a task in full, checked against the library's own object of it.
class CliShow : public Cli {
  protected:
    // The thirty tasks take dbid_1 to dbid_30, so the first task a test adds is dbid_31 and
    // dbid_99 does not exist.
    CliShow() : Cli("1000000", {"--tasks", "30"}) {}

    // Opens and closes a session on each call, keeping a copy of the text from before the
    // disconnect, so it can be called in a loop and between runs of the tool.
    std::string details(const std::string& id) {
        EXPECT_EQ(ds_connect("127.0.0.1", sim_->port(), "admin", kPassword), 0) << ds_last_error();
        const std::string text = ds_task_details(id.c_str());
        ds_disconnect();
        return text;
    }
};

TEST_F(CliShow, ShowsTheTaskThenItsFilesTrackersAndPeers) {
    const std::string torrent = file("pack.torrent", kTwoFileTorrent);
    const std::string added = ok({"add-torrent", torrent, "--dest", "video"});
    ASSERT_TRUE(std::regex_match(added, std::regex("Added torrent .* as (dbid_31)\n"))) << added;

    const std::string shown = ok({"show", "dbid_31"});
    EXPECT_TRUE(has_line(shown, "Title +pack")) << shown;
    EXPECT_TRUE(has_line(shown, "Destination +video")) << shown;
    EXPECT_TRUE(has_line(shown, "Files \\(2\\)")) << shown;
    EXPECT_TRUE(has_line(shown, "# +PROGRESS +SIZE +PRIORITY +NAME")) << shown;
    // Files are numbered from 0 and the parts of a path are joined with a slash. A size below 1024
    // stays in bytes, so 1000 is "1000 B", while 2048 becomes "2.0 KiB".
    EXPECT_TRUE(has_line(shown, R"(0 +\[-{10}\] +0\.0% +1000 B +normal +docs/notes\.txt)"))
        << shown;
    EXPECT_TRUE(has_line(shown, R"(1 +\[-{10}\] +0\.0% +2\.0 KiB +normal +data\.bin)")) << shown;
    // The torrent names three URLs, but one.example stands both in announce and in the list, and
    // is shown once.
    EXPECT_TRUE(has_line(shown, "Trackers \\(2\\)")) << shown;
    EXPECT_TRUE(has_line(shown, "URL +STATUS +SEEDS +PEERS")) << shown;
    EXPECT_TRUE(has_line(shown, "http://one\\.example/announce +Not connected +0 +0")) << shown;
    EXPECT_TRUE(has_line(shown, "http://two\\.example/announce +Not connected +0 +0")) << shown;
    EXPECT_TRUE(has_line(shown, "Peers: none")) << shown;  // waiting: no swarm yet
    // Adds up to 30 lines: 18 for the task, a blank one, 4 for the files (title, heading, two
    // rows), a blank one, 4 for the trackers in the same way, a blank one and the peers line. A
    // new field in the task's part changes the 18.
    EXPECT_EQ(count_of(shown, "\n"), 18 + 1 + 4 + 1 + 4 + 1 + 1) << shown;

    EXPECT_EQ(ok({"--json", "show", "dbid_31"}), details("dbid_31") + "\n");
}

// Every peer of a downloading task is a line of its own, as many as the library names.
TEST_F(CliShow, ShowsEveryPeerOfADownloadingTask) {
    // The first synthetic task with a swarm.
    std::string id;
    std::string text;
    std::size_t peers = 0;
    // Stops at the first task with peers and leaves id, text and peers set to it. Each peer in the
    // library's JSON is counted by its agent key.
    for (int n = 1; n <= 30 && peers == 0; ++n) {
        id = "dbid_" + std::to_string(n);
        text = details(id);
        peers = static_cast<std::size_t>(count_of(text, "\"agent\":"));
    }
    ASSERT_GT(peers, 0u) << "no synthetic task has peers";
    const std::string shown = ok({"show", id});
    EXPECT_TRUE(has_line(shown, "Peers \\(" + std::to_string(peers) + "\\)")) << shown;
    EXPECT_TRUE(has_line(shown, "ADDRESS +CLIENT +PROGRESS +DOWN +UP")) << shown;
    // An address with a port, a client name that may hold spaces, a percentage and two rates.
    // Tracker rows end in plain counts and so do not match. The line end is not consumed, which
    // lets the next row begin with it.
    const std::regex peer_line(
        R"((^|\n)\S+:[0-9]+ +\S.* +[0-9.]+% +[0-9.]+ [KMG]?i?B/s +[0-9.]+ [KMG]?i?B/s)");
    const auto lines = std::distance(std::sregex_iterator(shown.begin(), shown.end(), peer_line),
                                     std::sregex_iterator());
    EXPECT_EQ(static_cast<std::size_t>(lines), peers) << shown;
}

// Several ids: each page in turn, a failure said for its id and the others still shown. A
// task that is not BitTorrent has no Trackers or Peers sections.
TEST_F(CliShow, ShowsSeveralTasksInTurn) {
    ok({"add", "https://example.com/plain.iso"});  // dbid_31, over HTTP
    std::string torrent_id;
    for (int n = 1; n <= 30 && torrent_id.empty(); ++n) {
        const std::string id = "dbid_" + std::to_string(n);
        if (details(id).find("\"type\":\"bt\"") != std::string::npos) torrent_id = id;
    }
    ASSERT_FALSE(torrent_id.empty());
    const Outcome o = synods({"show", "dbid_31", "dbid_99", torrent_id});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_TRUE(std::regex_match(o.err, std::regex("synods: dbid_99: not found \\(code .*\\)\n")))
        << o.err;
    const std::size_t second = o.out.find("\n\nID ");
    ASSERT_NE(second, std::string::npos) << o.out;
    const std::string plain = o.out.substr(0, second + 1);
    const std::string torrent = o.out.substr(second + 2);
    EXPECT_TRUE(has_line(plain, "ID +dbid_31")) << plain;
    EXPECT_TRUE(has_line(plain, "Files \\(1\\)")) << plain;
    EXPECT_EQ(plain.find("Trackers"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Peers:"), std::string::npos) << plain;
    EXPECT_EQ(plain.substr(plain.size() - 2), "o\n");  // ends with the file's line
    EXPECT_TRUE(has_line(torrent, "ID +" + torrent_id)) << torrent;
    EXPECT_TRUE(has_line(torrent, "Trackers( \\([0-9]+\\)|: none)")) << torrent;
    EXPECT_TRUE(has_line(torrent, "Peers( \\([0-9]+\\)|: none)")) << torrent;

    EXPECT_EQ(ok({"--json", "show", "dbid_31", torrent_id}),
              "[" + details("dbid_31") + "," + details(torrent_id) + "]\n");
    EXPECT_EQ(ok({"--json", "show", "dbid_31"}), details("dbid_31") + "\n");  // one: unchanged
}

TEST_F(CliShow, AnUnknownTaskIsTheNassRefusal) {
    const Outcome o = synods({"show", "dbid_99"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(
        std::regex_match(o.err, std::regex("synods: Task dbid_99 not found \\(code .*\\)\n")))
        << o.err;
}

TEST_F(Cli, MoveSaysPerTaskWhereItWent) {
    ok({"add", "https://example.com/alpha.iso", "https://example.com/beta.iso"});
    expect_outcomes({
        {{"move", "dbid_1", "dbid_9", "--dest", "/video/tv/"},
         1,
         "Moved dbid_1\n",
         "synods: dbid_9: move failed (code 404: Invalid task id)\n"},
        {{"move", "--match", "b*", "--dest", "music"}, 0, "Moved dbid_2\n", ""},
        {{"move", "dbid_2", "--dest", "nowhere"},
         1,
         "",
         "synods: dbid_2: move failed (code 403: Destination denied)\n"},
        // Scripts get the library's message as it is.
        {{"--json", "move", "dbid_9", "--dest", "music"},
         1,
         R"x([{"id":"dbid_9","ok":false,"error":"Task dbid_9 edit failed (code 404: Invalid task id)","code":404,"kind":"nas","skipped":null}])x"
         "\n",
         ""},
        {{"--json", "move", "dbid_1", "--dest", "music"},
         0,
         R"([{"id":"dbid_1","ok":true,"error":null,"code":null,"kind":null,"skipped":null}])"
         "\n",
         ""},
        {{"move", "--match", "zzz*", "--dest", "music"},
         0,
         "No task's title matches \"zzz*\".\n",
         ""},
    });
    EXPECT_TRUE(has_line(ok({"show", "dbid_1"}), "Destination +music"));
    EXPECT_TRUE(has_line(ok({"show", "dbid_2"}), "Destination +music"));

    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"move", "dbid_1"},
          std::vector<std::string>{"move", "--dest", "music"},
          std::vector<std::string>{"move", "dbid_1", "--dest", ""}}) {
        const Outcome o = synods(wrong);
        EXPECT_EQ(o.exit_code, 2) << wrong.size() << ": " << o.err;
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(Cli, ScheduleIsShownAndSwitched) {
    // Order matters: each case starts from the state the one before it left, and the last one
    // leaves both switches off for the check at the end.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"schedule"}, "Download schedule off (eMule off)\n"},
        {{"schedule", "on"}, "Download schedule on (eMule off)\n"},
        {{"schedule"}, "Download schedule on (eMule off)\n"},
        {{"schedule", "off", "--emule", "on"}, "Download schedule off (eMule on)\n"},
        {{"schedule", "on"}, "Download schedule on (eMule on)\n"},  // eMule left as it was
        {{"--json", "schedule"}, "{\"enabled\":true,\"emule_enabled\":true}\n"},
        {{"--json", "schedule", "off", "--emule", "off"},
         "{\"ok\":true,\"enabled\":false,\"emule_enabled\":false}\n"},
        {{"schedule"}, "Download schedule off (eMule off)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(c.args), c.out) << c.args.back();

    // "on" with a bad eMule value is half valid, and none of it may be applied. Both switches were
    // off before, so the final line would show a change.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"schedule", "maybe"},
          std::vector<std::string>{"schedule", "--emule", "on"},
          std::vector<std::string>{"schedule", "on", "--emule", "yes"}}) {
        const Outcome o = synods(wrong);
        EXPECT_EQ(o.exit_code, 2) << wrong.back() << ": " << o.err;
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(ok({"schedule"}), "Download schedule off (eMule off)\n");
}

// On firmware without the second task API the library finds the id by a listing; the tool
// prints it all the same.
TEST_F(Cli, AddPrintsTheNewIdsOnOlderFirmwareToo) {
    for (const char* firmware : {"6", "5"}) {
        // A new simulator for each firmware, so the ids start again at dbid_1.
        launch("1000000", {"--firmware", firmware});
        EXPECT_EQ(ok({"add", "https://example.com/a.iso",
                      "magnet:?xt=urn:btih:"
                      "0123456789abcdef0123456789abcdef01234567"
                      "&dn=b"}),
                  "Added https://example.com/a.iso as dbid_1\n"
                  "Added magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=b as "
                  "dbid_2\n")
            << firmware;
        // A refused add must not print an id or an "Added" line, on these firmwares too.
        const Outcome o = synods({"add", "https://example.com/c.iso", "--dest", "nowhere"});
        EXPECT_EQ(o.exit_code, 1) << firmware;
        EXPECT_EQ(o.out, "") << firmware;
        EXPECT_TRUE(std::regex_match(
            o.err, std::regex("synods: https://example.com/c.iso: .*code 403.*\n")))
            << firmware << ": " << o.err;
    }
}

}  // namespace
