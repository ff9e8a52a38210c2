// The fixture of the tool's tests against the simulator: a simulator per test and runs of
// the tool against it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.h"
#include "support/sim_process.h"

namespace cli_test {

inline constexpr const char* kPassword = "s3cret word";
// The 2-step verification code of the simulators started with --otp.
inline constexpr const char* kCode = "246810";
// A bencoded torrent whose info dictionary names a 1 MiB download.
inline constexpr const char* kTorrent =
    "d8:announce22:http://tracker.invalid4:infod6:lengthi1048576e4:name8:demo.iso"
    "12:piece lengthi262144e6:pieces0:ee";

inline int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

inline bool has_line(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex("(^|\n)" + pattern + "(\n|$)"));
}

// A simulator per test (time nearly stopped unless a test asks otherwise), and runs of the
// tool against it.
class Cli : public ::testing::Test {
  protected:
    explicit Cli(const std::string& tick_ms = "1000000",
                 const std::vector<std::string>& more = {}) {
        char pattern[] = "/tmp/synods-cli-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        launch(tick_ms, more);
    }
    ~Cli() override { std::filesystem::remove_all(dir_); }

    // A new simulator in place of the one running, with these options.
    void launch(const std::string& tick_ms, const std::vector<std::string>& more = {}) {
        sim_.reset();
        std::string problem;
        std::vector<std::string> args = {"--seed", "7", "--tick-ms", tick_ms};
        args.insert(args.end(), more.begin(), more.end());
        sim_ = support::SimProcess::launch(SYNODS_SIM, args, kPassword, &problem);
        if (!sim_) throw std::runtime_error("the simulator did not start: " + problem);
    }

    std::vector<std::string> env(const char* password = kPassword) const {
        std::vector<std::string> vars = {"SYNODS_HOST=127.0.0.1",
                                         "SYNODS_PORT=" + std::to_string(sim_->port()),
                                         "SYNODS_USER=admin"};
        if (password) vars.push_back(std::string("SYNODS_PASSWORD=") + password);
        return vars;
    }

    Outcome synods(std::vector<std::string> args, const std::vector<std::string>& vars,
                   const std::string& input = "") {
        args.insert(args.begin(), SYNODS_CLI);
        return cli_test::run(args, vars, input);
    }
    Outcome synods(const std::vector<std::string>& args) { return synods(args, env()); }

    // Runs a command that must succeed quietly on stderr, and gives its output.
    std::string ok(const std::vector<std::string>& args) {
        const Outcome o = synods(args);
        EXPECT_EQ(o.exit_code, 0) << args[0] << ": " << o.err;
        EXPECT_EQ(o.err, "") << args[0];
        return o.out;
    }

    // A command line and all that it must give.
    struct Expected {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    };
    void expect_outcomes(const std::vector<Expected>& cases) {
        for (const Expected& c : cases) {
            std::string line;
            for (const std::string& arg : c.args) line += (line.empty() ? "" : " ") + arg;
            const Outcome o = synods(c.args);
            EXPECT_EQ(o.exit_code, c.exit_code) << line << ": " << o.err;
            EXPECT_EQ(o.out, c.out) << line;
            EXPECT_EQ(o.err, c.err) << line;
        }
    }

    // "Session accepted by ...", the output of a ping that logged in.
    std::string accepted() const {
        return "Session accepted by 127.0.0.1:" + std::to_string(sim_->port()) + "\n";
    }

    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::unique_ptr<support::SimProcess> sim_;
    std::string dir_;
};

}  // namespace cli_test
