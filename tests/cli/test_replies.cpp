// The tool against replies no simulator sends: deep, large or hostile texts from a fake NAS.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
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

// A task added is reported as added even when its id cannot be read afterwards, so that
// nobody adds it twice: a NAS whose second task API answers without the id, and an older
// one (no second task API) whose listing after the add fails.
TEST(CliReplies, AnAddThatWorkedIsReportedEvenWhenItsIdCannotBeRead) {
    const auto no_id = [](const fake::Request&) { return fake::json(R"({"success":true})"); };
    const auto listing_fails = [](const fake::Request& request) {
        if (request.body.find("SYNO.DownloadStation2.Task") != std::string::npos) {
            return fake::json(R"({"success":false,"error":{"code":102}})");
        }
        if (request.target.find("method=list") != std::string::npos) {
            return fake::json(R"({"success":false,"error":{"code":105}})");
        }
        return fake::json(R"({"success":true})");
    };
    for (const auto& reply : {std::function<fake::Step(const fake::Request&)>(no_id),
                              std::function<fake::Step(const fake::Request&)>(listing_fails)}) {
        fake::FakeServer server;
        serve_as_nas(server, reply);
        const Outcome o = synods_at(server, {"add", "https://example.com/a.iso"});
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_EQ(o.out,
                  "Added https://example.com/a.iso; its id could not be read: the NAS did not "
                  "name the new task\n");
        EXPECT_EQ(o.err, "");
        const Outcome json = synods_at(server, {"--json", "add", "https://example.com/a.iso"});
        EXPECT_EQ(json.exit_code, 0) << json.err;
        EXPECT_EQ(json.out,
                  R"([{"url":"https://example.com/a.iso","id":null,"ok":true,"error":null,)"
                  R"("code":null,"kind":null,"id_error":"the NAS did not name the new task"}])"
                  "\n");
    }
}

}  // namespace

namespace {

using namespace cli_test;

// What a NAS might send to take over a terminal: an escape sequence, a line end that fakes a
// line, a bell, a C1 control and a bidirectional override. The share's name carries them
// into destinations, shares and folders; the URL into the title.
constexpr const char* kHostileShare = "sh\x1b[2Jare\a";
constexpr const char* kHostileUrl = "https://example.com/%1B%5B31mred%0Afake%E2%80%AE%C2%9B.iso";
constexpr const char* kShownTitle = "\\x1b[31mred\\x0afake\\u{202E}\\u{009B}.iso";
constexpr const char* kShownShare = "sh\\x1b[2Jare\\x07";

// A character a terminal acts on, other than the line ends of the output itself.
bool has_terminal_control(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return true;
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;  // U+0080 to U+009F
        }
        if (byte == 0xe2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            static_cast<unsigned char>(text[i + 2]) >= 0xaa &&
            static_cast<unsigned char>(text[i + 2]) <= 0xae) {
            return true;  // U+202A to U+202E
        }
        if (byte == 0xe2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x81 &&
            static_cast<unsigned char>(text[i + 2]) >= 0xa6 &&
            static_cast<unsigned char>(text[i + 2]) <= 0xa9) {
            return true;  // U+2066 to U+2069
        }
    }
    return false;
}

class CliHostile : public Cli {
  protected:
    CliHostile()
        : Cli("1000000",
              {"--share", kHostileShare, "--folder", std::string(kHostileShare) + "/sub\u202e"}) {}
};

TEST_F(CliHostile, EveryViewShowsNasTextsEscaped) {
    const std::string share = std::string("/") + kHostileShare;
    ok({"destination", "set", kHostileShare});
    ok({"add", kHostileUrl});
    struct Case {
        std::vector<std::string> args;
        std::string shown;  // an escaped text the output holds
    } cases[] = {
        {{"list"}, kShownTitle},
        {{"show", "dbid_1"}, kShownTitle},
        {{"show", "dbid_1"}, std::string("Destination  ") + kShownShare},
        {{"shares"}, kShownShare},
        {{"folders", share}, std::string(kShownShare) + "/sub\\u{202E}"},
        {{"destination"}, kShownShare},
        {{"config"}, kShownShare},
        {{"pause", "--match", "*red*"}, "Paused dbid_1"},
        {{"watch", "--exit-when-done"}, kShownTitle},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args);
        EXPECT_EQ(o.exit_code, 0) << c.args[0] << ": " << o.err;
        EXPECT_FALSE(has_terminal_control(o.out)) << c.args[0] << ":\n" << o.out;
        EXPECT_NE(o.out.find(c.shown), std::string::npos) << c.args[0] << ":\n" << o.out;
    }
    // Failures name the entry the same way; JSON keeps the library's text.
    const Outcome failed = synods({"folders", share + "/none\x1b[0m"});
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_FALSE(has_terminal_control(failed.err)) << failed.err;
    const Outcome json = synods({"--json", "list"});
    EXPECT_NE(json.out.find("\\u001B[31mred\\nfake\u202e\u009b.iso"), std::string::npos)
        << json.out;
}

}  // namespace

namespace {

// nginx answers a plain request on its HTTPS port with this page; the tool says which of
// its options the user wants.
TEST(CliReplies, APlainRequestToAnHttpsPortNamesTheOptions) {
    fake::FakeServer server;
    const std::string page =
        "<html><head><title>400 The plain HTTP request was sent to HTTPS port</title></head>"
        "<body><center><h1>400 Bad Request</h1></center><center>The plain HTTP request was "
        "sent to HTTPS port</center><hr><center>nginx</center></body></html>";
    server.set_handler([&](const fake::Request&) {
        return fake::Step{
            fake::Action::Reply,
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page,
            0};
    });
    const Outcome o = synods_at(server, {"info"});
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_NE(o.err.find("Server at 127.0.0.1:" + std::to_string(server.port()) +
                         " speaks HTTPS; use TLS mode 1 or 2 (use --https or --pin)"),
              std::string::npos)
        << o.err;
}

}  // namespace
