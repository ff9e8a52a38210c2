// The tool against replies no simulator sends: deep, large or hostile texts from a fake NAS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fake_nas.h"

namespace {

using namespace cli_test;

Outcome synods_at(const fake::FakeServer& server, std::vector<std::string> args) {
    args.insert(args.begin(), SYNODS_CLI);
    return run(args, nas_env(server));
}

std::string nested(std::size_t depth, const std::string& innermost) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += innermost;
    text.append(depth, '}');
    return text;
}

// Replies nested tens of thousands deep are shown to a fixed depth, without a crash, by
// each command that flattens an object for people.
TEST(CliReplies, DeeplyNestedObjectsAreShownToAFixedDepth) {
    std::string deepest_key = "a";
    for (int i = 1; i < 32; ++i) deepest_key += "\\.a";
    struct Case {
        std::size_t depth;
        std::string line;  // a line the output holds, as a regular expression
    } cases[] = {
        {3, "a\\.a\\.a +1"},
        {31, std::string(deepest_key, 0, deepest_key.size() - 3) + " +1"},
        {32, deepest_key + " +1"},
        {33, deepest_key + " +\\{\u2026\\}"},
        {40000, deepest_key + " +\\{\u2026\\}"},
    };
    for (const char* command : {"info", "stats", "config"}) {
        for (const auto& c : cases) {
            fake::FakeServer server;
            serve_data(server, "{\"version\":3," + nested(c.depth, "1").substr(1));
            const Outcome o = synods_at(server, {command});
            EXPECT_EQ(o.exit_code, 0) << command << " " << c.depth << ": " << o.err;
            EXPECT_TRUE(has_line(o.out, "version +3")) << command << " " << c.depth;
            EXPECT_TRUE(has_line(o.out, c.line)) << command << " " << c.depth << ":\n"
                                                 << o.out.substr(0, 400);
        }
    }
}

}  // namespace
