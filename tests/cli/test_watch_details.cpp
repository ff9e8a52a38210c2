// The task page of `synods watch`: Enter opens the selected task in full, the page's keys act
// on the task it shows, j/k scroll it, Esc or Enter go back, and `?` lists each view's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

TEST_F(Cli, WatchOpensTheSelectedTaskInFullAndGoesBack) {
    const std::string torrent = file("demo.torrent", kTorrent);
    ok({"add", "https://example.com/one.iso"});
    ok({"add-torrent", torrent});
    auto live = Live::start({SYNODS_CLI, "watch", "--interval", "0.2"}, env(), {120, 30});
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_1 ")) << live->output();
    live->send("\x1b[B");  // down, to the torrent
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_2 ")) << live->output();
    live->send("\r");
    ASSERT_TRUE(live->expect("  dbid_2  \\(Esc goes back, \\? keys\\)")) << live->output();
    ASSERT_TRUE(live->expect("Title +demo\\.iso")) << live->output();
    ASSERT_TRUE(live->expect("Files \\(1\\)")) << live->output();
    ASSERT_TRUE(live->expect("Peers: none")) << live->output();
    live->send("\x1b");  // a lone Escape
    ASSERT_TRUE(live->expect("2 tasks: 2 waiting")) << live->output();
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_2 ")) << live->output();  // still selected
    live->send("q");
    EXPECT_EQ(live->wait(), 0) << live->output();
}

// On the page, j and k scroll it and leave the selection alone: p, r and d act on the task
// shown, never on a neighbour of the list.
TEST_F(Cli, WatchsTaskPageActsOnTheTaskItShows) {
    ok({"add", "https://example.com/one.iso", "https://example.com/two.iso",
        "https://example.com/three.iso"});
    auto live = Live::start({SYNODS_CLI, "watch", "--interval", "0.2"}, env(), {120, 30});
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_1 ")) << live->output();
    live->send("j");
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_2 ")) << live->output();
    live->send("\r");
    ASSERT_TRUE(live->expect("  dbid_2  \\(Esc goes back")) << live->output();
    ASSERT_TRUE(live->expect("ID +dbid_2")) << live->output();
    live->send("jp");
    ASSERT_TRUE(live->expect("Paused dbid_2")) << live->output();
    live->send("kr");
    ASSERT_TRUE(live->expect("Resumed dbid_2")) << live->output();
    live->send("jjd");
    ASSERT_TRUE(live->expect("Delete dbid_2 \\(two\\.iso\\)\\? y/n")) << live->output();
    live->send("y");
    // The task is gone, and so is its page: the list again, its neighbours untouched.
    ASSERT_TRUE(live->expect("Deleted dbid_2")) << live->output();
    ASSERT_TRUE(live->expect("2 tasks: 2 waiting")) << live->output();
    live->send("\r");
    ASSERT_TRUE(live->expect("  dbid_[13]  \\(Esc goes back")) << live->output();
    live->send("\r");  // Enter goes back too
    ASSERT_TRUE(live->expect("2 active of 2  \\(q quits")) << live->output();
    live->send("q");
    EXPECT_EQ(live->wait(), 0) << live->output();
    EXPECT_EQ(ok({"list", "--ids"}), "dbid_1\ndbid_3\n");
    EXPECT_TRUE(has_line(ok({"list"}), "dbid_1 +waiting .*")) << ok({"list"});
}

// `?` shows the keys of the view it is pressed in; the next key goes back and does nothing
// else.
TEST_F(Cli, WatchShowsTheKeysOfEachView) {
    ok({"add", "https://example.com/one.iso"});
    auto live = Live::start({SYNODS_CLI, "watch", "--interval", "0.2"}, env(), {100, 30});
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_1 ")) << live->output();
    live->send("?");
    ASSERT_TRUE(live->expect("Keys of the list \\(any key goes back\\)")) << live->output();
    ASSERT_TRUE(live->expect("Enter +the selected task's page")) << live->output();
    live->send("p");  // only closes the keys
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_1 ")) << live->output();
    live->send("\r");
    ASSERT_TRUE(live->expect("  dbid_1  \\(Esc goes back")) << live->output();
    live->send("?");
    ASSERT_TRUE(live->expect("Keys of the task page \\(any key goes back\\)")) << live->output();
    ASSERT_TRUE(live->expect("up/down, k/j +scroll the page")) << live->output();
    ASSERT_TRUE(live->expect("Esc, Enter +back to the list")) << live->output();
    live->send("x");
    ASSERT_TRUE(live->expect("ID +dbid_1")) << live->output();
    live->send("q");
    EXPECT_EQ(live->wait(), 0) << live->output();
    EXPECT_EQ(live->output().find("Paused"), std::string::npos) << live->output();
}

}  // namespace
