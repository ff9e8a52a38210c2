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
    explicit Cli(const std::string& tick_ms = "1000000", std::vector<std::string> more = {}) {
        std::string problem;
        std::vector<std::string> args = {"--seed", "7", "--tick-ms", tick_ms};
        args.insert(args.end(), more.begin(), more.end());
        sim_ = support::SimProcess::launch(SYNODS_SIM, args, kPassword, &problem);
        if (!sim_) throw std::runtime_error("the simulator did not start: " + problem);
        char pattern[] = "/tmp/synods-cli-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~Cli() override { std::filesystem::remove_all(dir_); }

    std::vector<std::string> env(const char* password = kPassword) const {
        std::vector<std::string> vars = {"SYNODS_PORT=" + std::to_string(sim_->port()),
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

    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::unique_ptr<support::SimProcess> sim_;
    std::string dir_;
};

}  // namespace cli_test
