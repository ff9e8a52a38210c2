// `synods watch` in a real terminal: tmux runs it in a pane of a chosen size, and what the
// pane shows is read back, line for line, as a person would see it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// Runs the tool's watch command in a tmux pane, resizes the pane while it runs and checks the rows
// that tmux captures. The fixture talks to a tmux server of its own through a socket in the test's
// directory, and its helpers find the pane by the session name "watch", which the test must use
// when it creates the session. Captures are polled, since the tool redraws in its own time.
// Without tmux at this path the test is skipped.
constexpr const char* kTmux = "/usr/bin/tmux";

// Keeps empty lines, so an index is a row of the pane: "a\n\nb\n" gives "a", "" and "b". A last
// line without a line end is kept too.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

class CliTmux : public Cli {
  protected:
    ~CliTmux() override {
        // Also runs when an assertion ended the test early, and takes the pane's shell and its
        // sleep down with the server.
        if (access(kTmux, X_OK) == 0) tmux({"kill-server"});
    }

    Outcome tmux(std::vector<std::string> args) {
        // The separate socket and the empty configuration keep the user's own tmux sessions and
        // settings out of the test.
        args.insert(args.begin(), {kTmux, "-S", dir_ + "/tmux.sock", "-f", "/dev/null"});
        return run(args, {});
    }

    // The pane's screen as text, one entry per row.
    std::vector<std::string> screen() {
        return lines_of(tmux({"capture-pane", "-p", "-t", "watch"}).out);
    }

    // Waits until the screen shows `text`; the screen then.
    std::vector<std::string> screen_with(const std::string& text) {
        std::vector<std::string> shown;
        // About 10 seconds at most. After that the failure is recorded and the last screen
        // returned, so the caller goes on with it.
        for (int i = 0; i < 100; ++i) {
            shown = screen();
            for (const auto& line : shown) {
                if (line.find(text) != std::string::npos) return shown;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the screen never showed " << text;
        return shown;
    }

    std::string command() const {
        // The quotes keep the shell from splitting a value. The echo puts the exit code on the
        // screen, and the sleep keeps the pane open long enough to read it.
        std::string line = "env";
        for (const auto& var : env()) line += " '" + var + "'";
        line += " SYNODS_HOST=127.0.0.1 " + std::string(SYNODS_CLI) +
                " watch --interval 0.3; echo exit=$?; sleep 60";
        return line;
    }
};

TEST_F(CliTmux, WatchFitsThePaneWhateverItsSize) {
    if (access(kTmux, X_OK) != 0) GTEST_SKIP() << "no " << kTmux;
    std::vector<std::string> urls = {"add"};
    // Titles grow by six letters each, up to 84 for task 14, so that the long ones must be cut to
    // fit.
    for (int i = 1; i <= 14; ++i) {
        urls.push_back("https://example.com/task-" + std::to_string(i) + "-" +
                       std::string(static_cast<std::size_t>(i) * 6, 'x') + ".iso");
    }
    ok(urls);
    ASSERT_EQ(
        tmux({"new-session", "-d", "-s", "watch", "-x", "160", "-y", "12", command()}).exit_code,
        0);
    // Four lines stand above the rows and one is needed for the count of hidden tasks: 12 rows
    // leave 7 tasks and "7 more", 8 rows leave 3 and "11 more". With 20 rows all 14 fit, and the
    // last one ends in an ellipsis.
    struct Case {
        int columns;
        int rows;
        std::string last;  // the screen's last line
        std::string head;  // its table's head, its columns
    } cases[] = {
        {160, 12, "(7 more)", "ID +STATUS +PROGRESS +SIZE +DOWN +UP +ETA +TITLE"},
        {94, 12, "(7 more)", "ID +STATUS +PROGRESS +SIZE +DOWN +UP +ETA +TITLE"},
        {80, 20, "dbid_14 .*x\u2026", "ID +STATUS +PROGRESS +SIZE +DOWN +UP +ETA +TITLE"},
        {60, 8, "(11 more)", "ID +STATUS +PROGRESS +SIZE +DOWN +TITLE"},
        {40, 8, "(11 more)", "ID +STATUS +PROGRESS +TITLE"},
        {120, 30, "dbid_14 .*x\u2026", "ID +STATUS +PROGRESS +SIZE +DOWN +UP +ETA +TITLE"},
    };
    for (const auto& c : cases) {
        tmux({"resize-window", "-t", "watch", "-x", std::to_string(c.columns), "-y",
              std::to_string(c.rows)});
        // The title line is there in the old frame too, so this may return before the redraw; the
        // loop below waits for the new one.
        std::vector<std::string> shown = screen_with("synods watch");
        // A frame drawn for the new size has come once its last line and head are there.
        for (int i = 0; i < 50; ++i) {
            std::size_t last = shown.size();
            while (last > 0 && shown[last - 1].empty()) --last;
            if (last > 3 && std::regex_search(shown[last - 1], std::regex(c.last)) &&
                std::regex_match(shown[3], std::regex(c.head))) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            shown = screen();
        }
        // Guards the fixed indexes below, should the wait have run out.
        ASSERT_GE(shown.size(), 4u) << c.columns;
        EXPECT_EQ(shown[0].rfind("synods watch  127.0.0.1:", 0), 0u)
            << c.columns << "x" << c.rows << ": the title line scrolled away\n"
            << shown[0];
        EXPECT_TRUE(std::regex_match(shown[1], std::regex("14 tasks: 14 waiting .*"))) << shown[1];
        EXPECT_TRUE(std::regex_match(shown[3], std::regex(c.head)))
            << c.columns << ": " << shown[3];
        std::size_t last = shown.size();
        while (last > 0 && shown[last - 1].empty()) --last;
        EXPECT_LE(last, static_cast<std::size_t>(c.rows));
        EXPECT_TRUE(std::regex_search(shown[last - 1], std::regex(c.last)))
            << c.columns << "x" << c.rows << ": " << shown[last - 1];
        // The last line was checked above. A title too long for its row would go on in a line that
        // does not begin with an id.
        for (std::size_t i = 4; i + 1 < last; ++i) {
            EXPECT_TRUE(std::regex_match(shown[i], std::regex("dbid_[0-9]+ +waiting .*")))
                << c.columns << ": a row wrapped: " << shown[i];
        }
    }
    // The key reaches the tool through its terminal, as a person's would, and 130 is 128 plus the
    // number of SIGINT.
    tmux({"send-keys", "-t", "watch", "C-c"});
    screen_with("exit=130");
}

// A torrent of `count` files, "file-01.bin" and on.
std::string torrent_of_files(int count) {
    std::string files;
    for (int i = 1; i <= count; ++i) {
        const std::string name =
            "file-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
        files += "d6:lengthi1000e4:pathl" + std::to_string(name.size()) + ":" + name + "ee";
    }
    return "d8:announce22:http://tracker.invalid4:infod5:filesl" + files +
           "e4:name4:pack12:piece lengthi16384e6:pieces0:ee";
}

// The task page at 60x15: "(N more lines)" at first, and j scrolls down to the page's last
// line, k back up to its top; the title names the task.
TEST_F(CliTmux, TheTaskPageScrollsToItsLastLine) {
    if (access(kTmux, X_OK) != 0) GTEST_SKIP() << "no " << kTmux;
    ok({"add-torrent", file("pack.torrent", torrent_of_files(24))});
    ASSERT_EQ(
        tmux({"new-session", "-d", "-s", "watch", "-x", "60", "-y", "15", command()}).exit_code, 0);
    screen_with("dbid_1 ");
    tmux({"send-keys", "-t", "watch", "Enter"});
    std::vector<std::string> shown = screen_with("Files (24)");
    EXPECT_NE(shown[0].find("dbid_1"), std::string::npos) << shown[0];
    const auto last_line = [](const std::vector<std::string>& rows) {
        std::size_t last = rows.size();
        while (last > 0 && rows[last - 1].empty()) --last;
        return last > 0 ? rows[last - 1] : std::string();
    };
    EXPECT_TRUE(std::regex_match(last_line(shown), std::regex("\\([0-9]+ more lines\\)")))
        << last_line(shown);
    for (int i = 0; i < 60; ++i) tmux({"send-keys", "-t", "watch", "j"});
    shown = screen_with("Peers");
    for (int i = 0; i < 50 && last_line(shown).find("Peers") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shown = screen();
    }
    EXPECT_EQ(last_line(shown), "Peers: none");
    EXPECT_NE(shown[0].find("dbid_1"), std::string::npos) << shown[0];
    std::size_t last = shown.size();
    while (last > 0 && shown[last - 1].empty()) --last;
    EXPECT_EQ(last, 15u);  // the page's last line on the pane's last row
    for (int i = 0; i < 60; ++i) tmux({"send-keys", "-t", "watch", "k"});
    shown = screen_with("ID ");
    EXPECT_TRUE(std::regex_match(shown[2], std::regex("ID +dbid_1"))) << shown[2];
    tmux({"send-keys", "-t", "watch", "Escape"});
    screen_with("1 waiting");
    tmux({"send-keys", "-t", "watch", "q"});
    screen_with("exit=0");
}

}  // namespace
