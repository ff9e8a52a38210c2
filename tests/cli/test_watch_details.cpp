// The details page of `synods watch`: Enter opens the selected task in full, Esc goes back.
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
    ASSERT_TRUE(live->expect("\\(Esc goes back\\)")) << live->output();
    ASSERT_TRUE(live->expect("Title +demo\\.iso")) << live->output();
    ASSERT_TRUE(live->expect("Files \\(1\\)")) << live->output();
    ASSERT_TRUE(live->expect("Peers: none")) << live->output();
    live->send("\x1b");  // a lone Escape
    ASSERT_TRUE(live->expect("2 tasks: 2 waiting")) << live->output();
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_2 ")) << live->output();  // still selected
    live->send("q");
    EXPECT_EQ(live->wait(), 0) << live->output();
}

}  // namespace
