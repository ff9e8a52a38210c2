// `list` and `info` of several NASes at once, named by their profiles: two simulators with
// different tasks, and a profile whose login fails.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// Runs the tool against two simulators at once, chosen by profiles in a config file, and checks
// how their answers are put together. The base starts home with two tasks and the constructor
// starts office with three; the config is written last because it needs both ports. Tests call
// with_profiles(), which turns names into repeated --profile options, and nas_and_id() reduces a
// table to rows that can be compared in order. The stranger profile points at office with another
// user, so its login fails although the server is up.
class CliProfiles : public Cli {
  protected:
    CliProfiles() : Cli("1000000", {"--tasks", "2"}) {
        std::string problem;
        office_ = support::SimProcess::launch(
            SYNODS_SIM, {"--seed", "8", "--tick-ms", "1000000", "--tasks", "3"}, kPassword,
            &problem);
        // GoogleTest's ASSERT macros cannot be used in a constructor. An exception thrown here is
        // reported as a failure and the test body does not run.
        if (!office_) throw std::runtime_error("the second simulator did not start: " + problem);
        // Host and user stand above the first section and serve each profile; a section adds its
        // port, and stranger also replaces the user.
        config_ = file("config",
                       "host = 127.0.0.1\nuser = admin\n"
                       "[home]\nport = " +
                           std::to_string(sim_->port()) +
                           "\n[office]\nport = " + std::to_string(office_->port()) +
                           "\n[stranger]\nport = " + std::to_string(office_->port()) +
                           "\nuser = nobody\n");
    }

    // The global options go before the command: {"home", "office"} with {"list"} becomes --config
    // FILE --profile home --profile office list. One password from the environment serves all the
    // profiles.
    Outcome with_profiles(const std::vector<std::string>& profiles, std::vector<std::string> args) {
        std::vector<std::string> all = {"--config", config_};
        for (const auto& profile : profiles) {
            all.push_back("--profile");
            all.push_back(profile);
        }
        all.insert(all.end(), args.begin(), args.end());
        return synods(all, {std::string("SYNODS_PASSWORD=") + kPassword});
    }

    // Owned by the fixture, so the second simulator lives as long as the test that uses it.
    std::unique_ptr<support::SimProcess> office_;
    std::string config_;
};

// The rows of a table whose first column is the NAS: "home dbid_1", in their order.
std::vector<std::string> nas_and_id(const std::string& table) {
    std::vector<std::string> rows;
    // A match takes the newline before its row but stops at the blank after the id, which leaves
    // the next row's newline for the next match.
    const std::regex row("(^|\n)(home|office) +(dbid_[0-9]+) ");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
         it != std::sregex_iterator(); ++it) {
        rows.push_back((*it)[2].str() + " " + (*it)[3].str());
    }
    return rows;
}

TEST_F(CliProfiles, ListShowsEachNassTasksInANasColumn) {
    const Outcome o = with_profiles({"home", "office"}, {"list"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(has_line(o.out, "NAS +ID +STATUS +PROGRESS .* +TITLE")) << o.out;
    EXPECT_EQ(nas_and_id(o.out),
              (std::vector<std::string>{"home dbid_1", "home dbid_2", "office dbid_1",
                                        "office dbid_2", "office dbid_3"}))
        << o.out;

    // Office is named twice but listed once, at the place of its first mention.
    const Outcome ids = with_profiles({"office", "home", "office"}, {"list", "--ids"});
    EXPECT_EQ(ids.exit_code, 0) << ids.err;
    EXPECT_EQ(ids.out,
              "office\tdbid_1\noffice\tdbid_2\noffice\tdbid_3\nhome\tdbid_1\nhome\tdbid_2\n");
}

// With --json, one array of {"nas","task"} records whatever the other options.
TEST_F(CliProfiles, ListJsonHasOneShapeWhateverTheOptions) {
    // Accepts a task whose objects nest one level deep. The x in the raw string's delimiter is
    // needed because the pattern itself contains )".
    const std::regex record(
        R"x(\{"nas":"(home|office)","task":\{"id":"(dbid_[0-9]+)",[^{}]*(\{[^{}]*\}[^{}]*)*\}\})x");
    // Sorting works on both lists merged, not on each NAS by itself: in reverse by id, home's
    // dbid_2 comes between office's dbid_2 and dbid_1.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> rows;  // "home dbid_1", in their order
    } cases[] = {
        {{}, {"home dbid_1", "home dbid_2", "office dbid_1", "office dbid_2", "office dbid_3"}},
        {{"--status", "waiting,downloading,paused,finished,seeding,error"},
         {"home dbid_1", "home dbid_2", "office dbid_1", "office dbid_2", "office dbid_3"}},
        {{"--sort", "id", "--reverse"},
         {"office dbid_3", "office dbid_2", "home dbid_2", "office dbid_1", "home dbid_1"}},
        {{"--match", "*"},
         {"home dbid_1", "home dbid_2", "office dbid_1", "office dbid_2", "office dbid_3"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json", "list"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome o = with_profiles({"home", "office"}, args);
        const std::string what = c.options.empty() ? "(none)" : c.options[0];
        EXPECT_EQ(o.exit_code, 0) << what << ": " << o.err;
        // Must come before the substr() calls: with fewer than three characters, size() - 3 would
        // wrap round to a huge position.
        ASSERT_GE(o.out.size(), 3u) << what;
        EXPECT_EQ(o.out.substr(0, 2), "[{") << what << ": " << o.out;
        EXPECT_EQ(o.out.substr(o.out.size() - 3), "}]\n") << what;
        std::vector<std::string> rows;
        // Leaves out the opening bracket and the closing bracket with its newline: three
        // characters in all.
        std::string rest = o.out.substr(1, o.out.size() - 3);
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), record);
             it != std::sregex_iterator(); ++it) {
            rows.push_back((*it)[1].str() + " " + (*it)[2].str());
        }
        EXPECT_EQ(rows, c.rows) << what << ": " << o.out;
    }
}

TEST_F(CliProfiles, ANasThatFailsIsReportedAndTheOthersStillShown) {
    const Outcome o = with_profiles({"home", "stranger", "office"}, {"list"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_TRUE(std::regex_match(o.err, std::regex("synods: stranger: .*code 400.*\n"))) << o.err;
    EXPECT_EQ(nas_and_id(o.out).size(), 5u) << o.out;

    const Outcome info = with_profiles({"stranger", "home"}, {"info"});
    EXPECT_EQ(info.exit_code, 1);
    EXPECT_TRUE(std::regex_match(info.err, std::regex("synods: stranger: .*code 400.*\n")))
        << info.err;
    // Only one NAS answers, yet its heading stays, because two profiles were asked for.
    EXPECT_TRUE(std::regex_match(info.out, std::regex("NAS home\n(.+\n)*version_string +.+\n")))
        << info.out;

    const Outcome json = with_profiles({"home", "stranger", "office"}, {"--json", "info"});
    EXPECT_EQ(json.exit_code, 1);
    // The object is keyed by profile; the NAS that failed has no key at all.
    EXPECT_TRUE(std::regex_match(json.out, std::regex(R"(\{"home":\{.*\},"office":\{.*\}\}\n)")))
        << json.out;
}

TEST_F(CliProfiles, InfoOfEachNasUnderItsName) {
    const Outcome o = with_profiles({"home", "office"}, {"info"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // An empty line parts the two blocks, and none may follow the last, since each line of a block
    // needs some text.
    EXPECT_TRUE(std::regex_match(o.out, std::regex("NAS home\n(.+\n)+\nNAS office\n(.+\n)+")))
        << o.out;
}

TEST_F(CliProfiles, OtherCommandsTakeOneProfile) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"stats"}, std::vector<std::string>{"pause", "dbid_1"},
          std::vector<std::string>{"search", "x"}}) {
        const Outcome o = with_profiles({"home", "office"}, command);
        EXPECT_EQ(o.exit_code, 2) << command[0];
        // rfind() with position 0 tests only the start of the text, so further lines may follow
        // the message.
        EXPECT_TRUE(o.err.rfind("synods: --profile may be given more than once only for list, "
                                "info and exporter\n",
                                0) == 0)
            << command[0] << ": " << o.err;
    }
    const Outcome one = with_profiles({"office", "office"}, {"list", "--ids"});  // the same twice
    EXPECT_EQ(one.exit_code, 0) << one.err;
    // Once the repeats are dropped a single profile is left, so the ids come without the NAS
    // column.
    EXPECT_EQ(one.out, "dbid_1\ndbid_2\ndbid_3\n");
}

}  // namespace
