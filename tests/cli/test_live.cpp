// The commands that keep running, driven as a person would: on a pseudo-terminal with keys,
// and stopped by signals.
#include <gtest/gtest.h>
#include <synods.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>

#include "cli_fixture.h"
#include "support/fake_server.h"

namespace {

using namespace cli_test;

// Starts the built tool as a child process and checks what a person at the keyboard would meet:
// keys acting on the selected row, titles cut to the width, prompts that do not echo, and exit
// codes after signals. In the fixture tests, ok() first sets up tasks where needed, start()
// launches the live command, expect() waits for output, and wait() gives the exit code. Keys go
// out only after the text that shows the tool is ready for them. The keep-alive test uses a fake
// server instead of the simulator, because it must count connections.
constexpr const char* kLeaveScreen = "\x1b[?25h\x1b[?1049l";

// The live command and the one-shot commands run through ok() talk to the same simulator, so a
// test can ask with `list --ids` what the keys really did.
class CliLive : public Cli {
  protected:
    // Callers name only the command and its options; the path of the tool is put in front here.
    // Terminal sizes are columns, then rows. Passing {} is how the tests ask for output that is
    // not a terminal.
    std::unique_ptr<Live> start(std::vector<std::string> args, std::vector<std::string> vars,
                                Live::Terminal terminal = {120, 30}) {
        args.insert(args.begin(), SYNODS_CLI);
        return Live::start(args, vars, terminal);
    }

    // The terminal is as it was: echo and line editing back on.
    static void expect_restored(const Live& live) {
        // Callers come here after wait(), since the check is about the state the child leaves
        // behind, not the one it runs in.
        const termios mode = live.mode();
        EXPECT_NE(mode.c_lflag & ECHO, 0u);
        EXPECT_NE(mode.c_lflag & ICANON, 0u);
        const std::string& out = live.output();
        // Show-cursor must be followed directly by the switch back from the alternate screen.
        // Finding the pair anywhere is enough, so text printed after it does no harm.
        EXPECT_NE(out.rfind(kLeaveScreen), std::string::npos) << "screen never left";
    }
};

TEST_F(CliLive, WatchActsOnTheSelectedTaskWithKeys) {
    ok({"add", "https://example.com/one.iso", "https://example.com/two.iso"});
    auto live = start({"watch", "--interval", "0.2"}, env());
    ASSERT_TRUE(live->expect("2 tasks: 2 waiting")) << live->output();
    // Reverse video (7m) marks the selected row, so the pattern matches the id only where it is
    // highlighted. The blank after it keeps dbid_1 from matching dbid_10.
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_1 ")) << live->output();  // the first is selected

    live->send("\x1b[B");  // down
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_2 ")) << live->output();
    live->send("p");
    ASSERT_TRUE(live->expect("Paused dbid_2")) << live->output();
    ASSERT_TRUE(live->expect("1 waiting, 1 paused")) << live->output();

    live->send("d");
    // Either task is accepted here, so the test does not depend on which row is selected after the
    // pause.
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
    // Asked through a separate run, so it shows that the deletion reached the NAS: one id left of
    // two.
    EXPECT_EQ(count_of(ok({"list", "--ids"}), "\n"), 1);
}

TEST_F(CliLive, WatchHandlesEveryKeyOfARead) {
    ok({"add", "https://example.com/one.iso", "https://example.com/two.iso",
        "https://example.com/three.iso", "https://example.com/four.iso"});
    auto live = start({"watch", "--interval", "5"}, env());
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_1 ")) << live->output();
    // Three steps from dbid_1 end on dbid_4. If only the first key of a read counted, the
    // selection would stop at dbid_2.
    live->send("jjj");  // one read
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_4 ")) << live->output();
    // Two three-byte arrow sequences and a plain k arrive together, so the input must be split at
    // the right bytes: 4 to 3 to 2 to 1.
    live->send("\x1b[A\x1b[Ak");
    ASSERT_TRUE(live->expect("\x1b\\[7mdbid_1 ")) << live->output();
    // The j selects dbid_2, d opens the question and y answers it, all in one write: the y must
    // reach a question opened by the key just before it.
    live->send("jdy");
    ASSERT_TRUE(live->expect("Deleted dbid_2")) << live->output();
    ASSERT_TRUE(live->expect("3 tasks: ")) << live->output();
    live->signal(SIGINT);  // this terminal is not the child's controlling one: Ctrl-C by hand
    EXPECT_EQ(live->wait(), 130) << live->output();
    expect_restored(*live);
    EXPECT_EQ(ok({"list", "--ids"}), "dbid_1\ndbid_3\ndbid_4\n");
}

TEST_F(CliLive, ListCutsTitlesToANarrowTerminal) {
    // The title has 84 characters. Even at 100 columns the other columns leave too little room for
    // it, so each width tried has to cut it.
    ok({"add", "https://example.com/" + std::string(80, 't') + ".iso"});
    for (const unsigned short columns : std::initializer_list<unsigned short>{40, 60, 100}) {
        auto live = start({"list"}, env(), {columns, 20});
        EXPECT_EQ(live->wait(), 0) << live->output();
        const std::string& out = live->output();
        EXPECT_EQ(count_of(out, "\n"), 2) << out;  // no line wrapped: the head and the task
        EXPECT_NE(out.find("t\u2026\r\n"), std::string::npos) << out;
        // Steps from line to line: `end` is at the CR, and adding 2 passes the CR LF that the
        // terminal makes of each newline.
        for (std::size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos;
             at = end + 2) {
            // size() counts bytes: a full 40-column line ending in the ellipsis is 39 + 3 = 42
            // bytes, which is columns + 2.
            EXPECT_LE(out.substr(at, end - at).size(), columns + 2u) << out;  // "…" is 3 bytes
        }
    }
}

TEST_F(CliLive, WatchKeepsRunningAndRetriesWhileTheNasIsAway) {
    auto live = start({"watch", "--interval", "0.2"}, env());
    ASSERT_TRUE(live->expect("No tasks\\.")) << live->output();
    ASSERT_TRUE(live->expect("No tasks\\.")) << "nothing active, and still watching";
    sim_->stop();
    // The growing delay, 1 s and then 2 s, shows that the watch tried again and failed again
    // instead of ending.
    ASSERT_TRUE(live->expect("NAS: .*; retrying in 1s")) << live->output();
    ASSERT_TRUE(live->expect("NAS: .*; retrying in 2s")) << live->output();
    live->signal(SIGTERM);
    // SIGTERM gives the same 130 as Ctrl-C (128 + 2 for SIGINT), not 143.
    EXPECT_EQ(live->wait(), 130) << live->output();
    expect_restored(*live);
}

TEST_F(CliLive, WatchWithoutATerminalPrintsFramesUntilStopped) {
    auto live = start({"watch", "--interval", "0.1"}, env(), {});
    ASSERT_TRUE(live->expect("synods watch .*\\(Ctrl-C to stop\\)\n0 tasks")) << live->output();
    ASSERT_TRUE(live->expect("synods watch ")) << live->output();
    live->signal(SIGINT);
    EXPECT_EQ(live->wait(), 130) << live->output();
    EXPECT_EQ(live->output().find("\x1b"), std::string::npos) << "no escapes into a pipe";
}

TEST_F(CliLive, ThePasswordPromptNamesTheAccountAndHost) {
    auto live = start({"ping"}, env(nullptr));
    ASSERT_TRUE(live->expect("Password for admin on 127\\.0\\.0\\.1: ")) << live->output();
    // The newline stands for Enter; without it a line-reading prompt would go on waiting.
    live->send(std::string(kPassword) + "\n");
    EXPECT_EQ(live->wait(), 0) << live->output();
    EXPECT_EQ(live->output().find(kPassword), std::string::npos) << "echoed";
    EXPECT_NE(live->output().find("Session accepted"), std::string::npos) << live->output();
    EXPECT_NE(live->mode().c_lflag & ECHO, 0u);
}

TEST_F(CliLive, WatchLogsInAgainWhenTheNasEndsTheSession) {
    auto live = start({"watch", "--interval", "0.1"}, env(), {});
    ASSERT_TRUE(live->expect("\n0 tasks")) << live->output();
    http_response reply{};
    char problem[256] = "";
    // Ends the sessions on the simulator's side while the watch still holds its own.
    ASSERT_EQ(http_request("GET", "127.0.0.1", sim_->port(), "/sim/invalidate-sessions", nullptr,
                           nullptr, nullptr, 0, 10, &reply, problem, sizeof problem),
              0)
        << problem;
    // The body is copied before http_response_free() releases it. A reply without a body becomes
    // an empty string, which then fails the search below with a message.
    const std::string body = reply.body ? reply.body : "";
    http_response_free(&reply);
    ASSERT_TRUE(std::regex_search(body, std::regex(R"("invalidated":[1-9])"))) << body;
    // Added by a session of its own: the watch shows it only once it has logged in again.
    ok({"add", "https://example.com/after.iso"});
    ASSERT_TRUE(live->expect("\n1 task: ")) << live->output();
    live->signal(SIGINT);
    EXPECT_EQ(live->wait(), 130) << live->output();
    // "NAS: " begins the line a watch prints when it cannot refresh, so the new login must happen
    // without one.
    EXPECT_EQ(live->output().find("NAS: "), std::string::npos) << live->output();
}

// 2-step verification: the code typed at a prompt, as the password is.
class CliLiveOtp : public CliLive {
  protected:
    CliLiveOtp() { launch("1000000", {"--otp", kCode}); }
};

TEST_F(CliLiveOtp, TheCodeIsAskedForWhenTheNasWantsOne) {
    std::vector<std::string> vars = env();
    // Puts the tool's configuration under the test's own directory, where the devices file is
    // looked for afterwards.
    vars.push_back("XDG_CONFIG_HOME=" + dir_);
    auto live = start({"--remember-device", "ping"}, vars);
    ASSERT_TRUE(live->expect("2-step verification code for admin on 127\\.0\\.0\\.1: "))
        << live->output();
    live->send(std::string(kCode) + "\n");
    EXPECT_EQ(live->wait(), 0) << live->output();
    EXPECT_EQ(live->output().find(kCode), std::string::npos) << "echoed";
    const std::string line = accepted();  // the terminal ends it with CR LF
    EXPECT_NE(live->output().find(line.substr(0, line.size() - 1)), std::string::npos)
        << live->output();
    EXPECT_NE(live->mode().c_lflag & ECHO, 0u);
    // The device trusted after the typed code logs in without one.
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/synods/devices"));
    const Outcome again = synods({"--remember-device", "ping"}, vars);
    EXPECT_EQ(again.exit_code, 0) << again.err;
}

// A NAS that answers every request on the connection it came on, so that the connections
// can be counted.
TEST(CliKeepAlive, WatchKeepsItsConnectionOpen) {
    fake::FakeServer nas;
    nas.set_handler([](const fake::Request& r) {
        // The method name may stand in the query or in the body, so both are searched as one text.
        const std::string asked = r.target + r.body;
        if (asked.find("method=login") != std::string::npos) {
            return fake::json_keep(R"({"data":{"sid":"s1"},"success":true})");
        }
        if (asked.find("method=list") != std::string::npos) {
            return fake::json_keep(R"({"data":{"offset":0,"tasks":[],"total":0},"success":true})");
        }
        return fake::json_keep(R"({"success":true})");
    });
    auto live = Live::start({SYNODS_CLI, "watch", "--interval", "0.1"},
                            {"SYNODS_HOST=127.0.0.1", "SYNODS_PORT=" + std::to_string(nas.port()),
                             "SYNODS_USER=admin", "SYNODS_PASSWORD=x"},
                            {});
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(live->expect("\n0 tasks")) << live->output();
    }
    live->signal(SIGINT);
    EXPECT_EQ(live->wait(), 130) << live->output();
    const auto requests = nas.requests();
    // One login and a listing for each of the three frames make at least four requests.
    ASSERT_GE(requests.size(), 4u);
    for (const auto& r : requests) {
        // Number 1 on each request means that no second connection was opened.
        EXPECT_EQ(r.connection, 1) << r.raw;
        EXPECT_EQ(r.header("Connection"), "keep-alive") << r.raw;
    }
}

// Time runs fast here: 10 ms per simulated second.
class CliLiveFast : public CliLive {
  protected:
    CliLiveFast() { launch("20"); }
};

TEST_F(CliLiveFast, WaitDrawsProgressOnATerminal) {
    ok({"add", "https://example.com/one.iso"});
    auto live = start({"wait", "dbid_1", "--interval", "0.1"}, env());
    // The bar has 20 cells of # and -. Two states are accepted because the task may have left
    // waiting before the first line is drawn.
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
