// The commands that keep running, driven as a person would: on a pseudo-terminal with keys,
// and stopped by signals.
#include <gtest/gtest.h>
#include <synods.h>

#include <csignal>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

constexpr const char* kLeaveScreen = "\x1b[?25h\x1b[?1049l";

class CliLive : public Cli {
  protected:
    std::unique_ptr<Live> start(std::vector<std::string> args, std::vector<std::string> vars,
                                Live::Terminal terminal = {120, 30}) {
        args.insert(args.begin(), SYNODS_CLI);
        return Live::start(args, vars, terminal);
    }

    // The terminal is as it was: echo and line editing back on.
    static void expect_restored(const Live& live) {
        const termios mode = live.mode();
        EXPECT_NE(mode.c_lflag & ECHO, 0u);
        EXPECT_NE(mode.c_lflag & ICANON, 0u);
        const std::string& out = live.output();
        EXPECT_NE(out.rfind(kLeaveScreen), std::string::npos) << "screen never left";
    }
};

TEST_F(CliLive, WatchActsOnTheSelectedTaskWithKeys) {
    ok({"add", "https://example.com/one.iso", "https://example.com/two.iso"});
    auto live = start({"watch", "--interval", "0.2"}, env());
    ASSERT_TRUE(live->expect("2 tasks: 2 waiting")) << live->output();
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_1 ")) << live->output();  // the first is selected

    live->send("\x1b[B");  // down
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_2 ")) << live->output();
    live->send("p");
    ASSERT_TRUE(live->expect("Paused dbid_2")) << live->output();
    ASSERT_TRUE(live->expect("1 waiting, 1 paused")) << live->output();

    live->send("d");
    ASSERT_TRUE(live->expect(R"(Delete dbid_[12] \((one|two)\.iso\)\? y/n)")) << live->output();
    live->send("n");
    ASSERT_TRUE(live->expect("Not deleted\\.")) << live->output();
    live->send("d");
    ASSERT_TRUE(live->expect("y/n")) << live->output();
    live->send("y");
    ASSERT_TRUE(live->expect("Deleted dbid_[12]")) << live->output();
    ASSERT_TRUE(live->expect("1 task: ")) << live->output();

    live->send("q");
    EXPECT_EQ(live->wait(), 0) << live->output();
    expect_restored(*live);
    EXPECT_EQ(count_of(ok({"list", "--ids"}), "\n"), 1);
}

TEST_F(CliLive, WatchKeepsRunningAndRetriesWhileTheNasIsAway) {
    auto live = start({"watch", "--interval", "0.2"}, env());
    ASSERT_TRUE(live->expect("No tasks\\.")) << live->output();
    ASSERT_TRUE(live->expect("No tasks\\.")) << "nothing active, and still watching";
    sim_->stop();
    ASSERT_TRUE(live->expect("NAS: .*; retrying in 1s")) << live->output();
    ASSERT_TRUE(live->expect("NAS: .*; retrying in 2s")) << live->output();
    live->signal(SIGTERM);
    EXPECT_EQ(live->wait(), 0) << live->output();
    expect_restored(*live);
}

TEST_F(CliLive, WatchWithoutATerminalPrintsFramesUntilStopped) {
    auto live = start({"watch", "--interval", "0.1"}, env(), {});
    ASSERT_TRUE(live->expect("synods watch .*\\(Ctrl-C to stop\\)\n0 tasks")) << live->output();
    ASSERT_TRUE(live->expect("synods watch ")) << live->output();
    live->signal(SIGINT);
    EXPECT_EQ(live->wait(), 0) << live->output();
    EXPECT_EQ(live->output().find("\x1b"), std::string::npos) << "no escapes into a pipe";
}

TEST_F(CliLive, ThePasswordPromptNamesTheAccountAndHost) {
    auto live = start({"ping"}, env(nullptr));
    ASSERT_TRUE(live->expect("Password for admin on 127\\.0\\.0\\.1: ")) << live->output();
    live->send(std::string(kPassword) + "\n");
    EXPECT_EQ(live->wait(), 0) << live->output();
    EXPECT_EQ(live->output().find(kPassword), std::string::npos) << "echoed";
    EXPECT_NE(live->output().find("Session accepted"), std::string::npos) << live->output();
    EXPECT_NE(live->mode().c_lflag & ECHO, 0u);
}

// Time runs fast here: 10 ms per simulated second.
class CliLiveFast : public CliLive {
  protected:
    CliLiveFast() { restart_fast(); }
    void restart_fast() {
        sim_.reset();
        std::string problem;
        sim_ = support::SimProcess::launch(SYNODS_SIM, {"--seed", "7", "--tick-ms", "20"},
                                           kPassword, &problem);
        if (!sim_) throw std::runtime_error("the simulator did not start: " + problem);
    }
};

TEST_F(CliLiveFast, WaitDrawsProgressOnATerminal) {
    ok({"add", "https://example.com/one.iso"});
    auto live = start({"wait", "dbid_1", "--interval", "0.1"}, env());
    ASSERT_TRUE(live->expect(R"(dbid_1 +(waiting|downloading) +\[[#-]{20}\])")) << live->output();
    EXPECT_EQ(live->wait(60), 0) << live->output();
    EXPECT_TRUE(live->expect(R"(dbid_1 +finished +\[#{20}\] 100\.0%)")) << live->output();
}

TEST_F(CliLiveFast, WatchExitsWhenDoneIfAsked) {
    ok({"add", "https://example.com/one.iso"});
    auto live = start({"watch", "--interval", "0.2", "--exit-when-done"}, env());
    EXPECT_EQ(live->wait(60), 0) << live->output();
    EXPECT_TRUE(live->expect("No active task left\\.")) << live->output();
    expect_restored(*live);
}

}  // namespace
