/*
 * Checks how text from the command line, from files and from prompts is turned into values or
 * refused. The functions are called on plain strings and judged by what they return; read_config
 * alone reports a fault by throwing, with the file's name and the line in the message. Its entries
 * are then passed to config_value and has_section, so their content and order are checked before
 * any lookup. Tables of cases put accepted input next to its refused neighbours, which marks where
 * each rule begins and ends.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "input.h"

using namespace synods_cli;

TEST(Input, NumbersOutOfRangeReadAsAPersonWouldSayIt) {
    const Bounds speed{0, INT_MAX, "KB/s"};
    const Bounds port{1, 65535};
    // The false admits fractions; the other two bounds leave it out and take whole numbers only.
    const Bounds interval{0.1, 60, "seconds", false};
    // Too long for any integer type, yet it must be reported as out of range and not as something
    // other than a number.
    const std::string huge(300, '9');
    struct Case {
        const char* option;
        std::string text;
        Bounds bounds;
        const char* problem;  // null: accepted
    } cases[] = {
        {"--down", "0", speed, nullptr},
        {"--down", "2147483647", speed, nullptr},
        {"--down", "-5", speed, "--down must be 0 or more (KB/s)"},
        {"--down", huge, speed, "--down must be between 0 and 2147483647 (KB/s)"},
        {"--down", "-" + huge, speed, "--down must be 0 or more (KB/s)"},
        {"--down", "1.5", speed, "--down must be a whole number"},
        {"--down", "1e3", speed, "--down must be a whole number"},
        {"--down", "", speed, "--down must be a whole number"},
        {"--down", "-", speed, "--down must be a whole number"},
        {"--down", " 5", speed, "--down must be a whole number"},
        {"--port", "0", port, "--port must be between 1 and 65535"},
        {"--port", "65536", port, "--port must be between 1 and 65535"},
        {"--port", "0x50", port, "--port must be a whole number"},
        {"--interval", "0.5", interval, nullptr},
        {"--interval", "60", interval, nullptr},
        {"--interval", "0.05", interval, "--interval must be between 0.1 and 60 (seconds)"},
        {"--interval", "nan", interval, "--interval must be a number"},
        {"--interval", "1.", interval, "--interval must be a number"},
        {"--interval", huge + ".5", interval, "--interval must be between 0.1 and 60 (seconds)"},
    };
    // Form is judged before range: "1.5" for --down lies within the bounds but is refused as not
    // whole, and "1." is no number although a looser parser would take it.
    for (const auto& c : cases) {
        const auto problem = number_problem(c.option, c.text, c.bounds);
        if (c.problem == nullptr) {
            // The message is evaluated only when the check fails, which is when `problem` holds a
            // value to read.
            EXPECT_FALSE(problem) << c.text << ": " << *problem;
        } else {
            EXPECT_EQ(problem.value_or("(accepted)"), c.problem) << c.text;
        }
    }
}

// Words are parted by commas, blanks, "|" or ";" and compared without regard to case. The unknown
// word comes back as typed, so the message can quote it, and an empty filter is no fault.
TEST(Input, StatusFiltersNameTheirFirstUnknownWord) {
    EXPECT_FALSE(unknown_status(""));
    EXPECT_FALSE(unknown_status("all"));
    EXPECT_FALSE(unknown_status("Downloading, waiting|SEEDING;error"));
    EXPECT_EQ(unknown_status("paused,bogus,nope").value_or(""), "bogus");
    EXPECT_EQ(unknown_status(" finished  Dowloading").value_or(""), "Dowloading");
}

TEST(Input, UrlListsSkipBlankLinesAndComments) {
    // A lone "\r" ends a line too, which parts the magnet link from the ftp one. A "#" starts a
    // comment only at the start of a line or after white space, so "#frag" stays part of its URL.
    EXPECT_EQ(url_lines("# mine\n\n  https://a.example/x.iso \r\n\t\n  # later\nmagnet:?xt=1#frag\r"
                        "ftp://b.example/y"),
              (std::vector<std::string>{"https://a.example/x.iso", "magnet:?xt=1#frag",
                                        "ftp://b.example/y"}));
    EXPECT_TRUE(url_lines("#only\n\n").empty());
    // The byte order mark must be dropped, or the first URL would no longer begin with its scheme.
    EXPECT_EQ(
        url_lines("\xef\xbb\xbfhttps://a.example/x.iso  # the mirror\nftp://b/y\t#tab\n"
                  "https://c/z.iso#frag # but this is one\n"),
        (std::vector<std::string>{"https://a.example/x.iso", "ftp://b/y", "https://c/z.iso#frag"}));
}

// Only the scheme decides, whatever its case, and it has to be complete: "http" alone is refused.
// Paths and other schemes such as "file" are refused as well.
TEST(Input, OnlyUrlsTheNasTakes) {
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {
        {"https://example.com/a.iso", true},
        {"HTTP://example.com/a", true},
        {"ftp://x/y", true},
        {"ftps://x/y", true},
        {"sftp://x/y", true},
        {"thunder://QUFodHRw", true},
        {"flashget://W0ZMQVNI", true},
        {"qqdl://aHR0cA==", true},
        {"ed2k://|file|a|1|0|/", true},
        {"magnet:?xt=urn:btih:0", true},
        {"example.com/a.iso", false},
        {"/home/me/a.torrent", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"http", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_url_the_nas_takes(c.text), c.taken) << c.text;
    // Each of the ten schemes has an accepted row above; a new scheme fails here as a reminder to
    // add its own.
    EXPECT_EQ(url_schemes().size(), 10u);
}

// A pattern has to cover the whole title, without regard to case: "*.iso" takes "debian-12.ISO"
// but not "debian.iso.part". "?" stands for exactly one character, so "debian-?" refuses
// "debian-12", and "*" also matches nothing at all.
TEST(Input, TitlePatterns) {
    struct Case {
        const char* pattern;
        const char* title;
        bool matches;
    } cases[] = {
        {"*.iso", "debian-12.ISO", true}, {"*.iso", "debian.iso.part", false},
        {"debian-?", "debian-7", true},   {"debian-?", "debian-12", false},
        {"[ab]*", "beta", true},          {"*", "", true},
        {"*live*", "Debian Live", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(title_matches(c.pattern, c.title), c.matches) << c.pattern << " " << c.title;
    }
}

TEST(Config, ReadsKeysSectionsAndComments) {
    // The input mixes what a hand-edited file may hold: a byte order mark, "\r\n", blanks around a
    // header and a "#" inside a value. In quotes a "#" is kept and \" gives a quote; outside them
    // a "#" counts as a comment only after white space.
    const auto entries = read_config(
        "\xef\xbb\xbf# comment\n"
        "user = \"admin\"   # after white space: a comment\n"
        "host=nas.local\r\n"
        "\n"
        "  [home]  \n"
        "pin = \"AB#CD \\\"quoted\\\"\"\n"
        "password-file = /path/with#hash\n"
        "[empty]\n",
        "cfg");
    struct Want {
        const char* section;
        const char* key;
        const char* value;
        int line;
    } wants[] = {{"", "user", "admin", 2},
                 {"", "host", "nas.local", 3},
                 {"home", "", "", 5},
                 {"home", "pin", "AB#CD \"quoted\"", 6},
                 {"home", "password-file", "/path/with#hash", 7},
                 {"empty", "", "", 8}};
    // Must hold before the loop, which indexes both lists by the same i.
    ASSERT_EQ(entries.size(), std::size(wants));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].section, wants[i].section) << i;
        EXPECT_EQ(entries[i].key, wants[i].key) << i;
        EXPECT_EQ(entries[i].value, wants[i].value) << i;
        EXPECT_EQ(entries[i].line, wants[i].line) << i;
    }
    // A key missing from the section is looked up among the keys above the first header; the
    // lookup does not go the other way, as the check of "pin" below shows.
    EXPECT_EQ(config_value(entries, "home", "user")->value, "admin");  // the top's
    EXPECT_EQ(config_value(entries, "home", "pin")->value, "AB#CD \"quoted\"");
    EXPECT_FALSE(config_value(entries, "", "pin"));  // only in a section
    EXPECT_TRUE(has_section(entries, "empty"));
    EXPECT_FALSE(has_section(entries, "garden"));
}

TEST(Config, FaultsNameTheFileAndLine) {
    // A null error means that the text must be refused but the wording is not checked.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"host = a\nprot = 5000\n",
         "cfg:2: unknown key \"prot\" (known: host, port, user, password-file, timeout, https, "
         "pin, remember-device, json)"},
        {"\n\njust words\n", "cfg:3: not \"key = value\" or \"[section]\""},
        {"host = \"unclosed\n", "cfg:1: not \"key = value\" or \"[section]\""},
        {"host = \"a\" b\n", "cfg:1: not \"key = value\" or \"[section]\""},
        {"= value\n", "cfg:1: not \"key = value\" or \"[section]\""},
        {"[home\n", "cfg:1: not a section name: \"[home\""},
        {"[]\n", "cfg:1: not a section name: \"[]\""},
        {"host = a\nhost = b\n", "cfg:2: \"host\" given twice (first on line 1)"},
        {"otp = 123456\n", nullptr},  // not a config key
        {"profile = home\n", nullptr},
    };
    for (const auto& c : cases) {
        try {
            read_config(c.text, "cfg");
            // Reached only when nothing was thrown, which is a failure for every row here, those
            // with a null error included.
            ADD_FAILURE() << c.text;
        } catch (const ConfigError& e) {
            if (c.error != nullptr) {
                EXPECT_EQ(std::string(e.what()), c.error) << c.text;
            }
        }
    }
    for (const char* yes : {"true", "yes", "on", "1"}) EXPECT_EQ(config_bool(yes), true);
    for (const char* no : {"false", "no", "off", "0"}) EXPECT_EQ(config_bool(no), false);
    EXPECT_FALSE(config_bool("maybe"));
}

TEST(Input, NumbersTypedAtAPrompt) {
    struct Case {
        const char* text;
        // An empty list and no value differ: a blank answer is valid and picks nothing, while a
        // refused one has no value.
        std::optional<std::vector<int>> numbers;
    } cases[] = {
        {"", std::vector<int>{}},
        {"  ", std::vector<int>{}},
        {"3", std::vector<int>{3}},
        {"1,3", std::vector<int>{1, 3}},
        {" 2 4,,5 ", std::vector<int>{2, 4, 5}},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"1,x", std::nullopt},
        {"1.5", std::nullopt},
        {"99999999999", std::nullopt},
    };
    // One bad item refuses the whole answer, so "1,x" does not give 1. Numbers start at 1, empty
    // items between separators are skipped, and 99999999999 is refused because it does not fit an
    // int.
    for (const auto& c : cases) EXPECT_EQ(number_list(c.text), c.numbers) << c.text;
}

// Each word that finds a command is one edit away from it, ignoring case and counting swapped
// neighbours as one: "lsit" for "list", "shw" for "show". "ps" would need two edits to become
// "rss", so nothing is suggested.
TEST(Input, TheNearestCommandForDidYouMean) {
    const std::vector<std::string> commands = {"list", "show", "pause", "resume", "rss", "search"};
    struct Case {
        const char* word;
        std::optional<std::string> nearest;
    } cases[] = {
        {"lsit", "list"},     {"lst", "list"},
        {"LIST", "list"},     {"shw", "show"},
        {"pasue", "pause"},   {"resum", "resume"},
        {"rs", "rss"},        {"serach", "search"},
        {"x", std::nullopt},  {"frobnicate", std::nullopt},
        {"ps", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(nearest_word(c.word, commands), c.nearest) << c.word;
}
