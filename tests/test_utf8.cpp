/*
 * Checks that text from a NAS comes out as well-formed UTF-8. append_utf8 replaces invalid raw
 * bytes, mend_lone_surrogates rewrites JSON escapes before parsing, and the PassThrough test sends
 * replies with both kinds of damage through the public ds_ calls. Expected texts are written with
 * a question mark for U+FFFD and expanded by replaced before the comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/nas.h"
#include "synology/core/core.h"
#include "synology/core/utf8.h"

using fake::json;

namespace {

// The text with each '?' standing for U+FFFD.
std::string replaced(const std::string& with_marks) {
    std::string out;
    for (char c : with_marks) {
        // An expected text that goes through here therefore cannot hold a real question mark.
        if (c == '?') {
            out += synods::kReplacement;
        } else {
            out += c;
        }
    }
    return out;
}

// One replacement per maximal invalid subpart, as Python's errors="replace".
TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
    // A subpart is the longest start of a valid sequence: E2 82 cut short gives one mark, but ED
    // A0 80 gives three, since A0 may not follow ED and the two leftover bytes cannot start a
    // character.
    struct Case {
        std::string in;
        std::string out;  // '?' for U+FFFD
        // Bytes before the first invalid one, or the full length of valid text. For C3 A9 74 C3 A9
        // FF that is 5.
        std::size_t valid_prefix;
    } cases[] = {
        {"", "", 0},
        {"plain ascii", "plain ascii", 11},
        {"\xff\xfe", "??", 0},
        {"\xc3 ", "? ", 0},
        {"a\x80z", "a?z", 1},
        {"\xe2\x82", "?", 0},
        {"\xe2\x82\xac", "\xe2\x82\xac", 3},
        {"\xed\xa0\x80", "???", 0},
        {"\xed\x9f\xbf", "\xed\x9f\xbf", 3},
        {"\xc0\xaf", "??", 0},
        {"\xe0\x80\xaf", "???", 0},
        {"\xe0\xa0\x80", "\xe0\xa0\x80", 3},
        {"\xf0\x9f\x98", "?", 0},
        {"x\xf0\x9f\x98\x80", "x\xf0\x9f\x98\x80", 5},
        {"\xf4\x90\x80\x80", "????", 0},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", 4},
        {"\xf5\x80", "??", 0},
        {"\xf0\x80\x80\x80", "????", 0},
        {"\xe1\x80\xe2", "??", 0},
        {"ab\xc2", "ab?", 2},
        {"\xc2\xc2\xa9", "?\xc2\xa9", 0},
        {"\xc3\xa9t\xc3\xa9\xff", "\xc3\xa9t\xc3\xa9?", 5},
    };
    for (const auto& c : cases) {
        std::string out = "kept:";
        synods::append_utf8(out, c.in.data(), c.in.size());
        EXPECT_EQ(out, "kept:" + replaced(c.out)) << c.in;
        EXPECT_EQ(synods::utf8_valid_prefix(c.in.data(), c.in.size()), c.valid_prefix) << c.in;
    }
}

TEST(Utf8, LoneSurrogateEscapesAreMendedInPlace) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {R"("\ud800")", R"("\ufffd")"},
        {R"("\uDBFF x")", R"("\ufffd x")"},
        {R"("\udc00\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
        {R"("\ud800\ud800\udc00")", R"("\ufffd\ud800\udc00")"},
        {R"("\ud800\u0041")", R"("\ufffd\u0041")"},
        {R"("\ud800\n")", R"("\ufffd\n")"},
        // An escaped backslash before "ud800" leaves plain text.
        {R"("\\ud800")", R"("\\ud800")"},
        {R"("\\\ud800")", R"("\\\ufffd")"},
        {R"("\u00e9\u20ac")", R"("\u00e9\u20ac")"},
        // Cut short: left for the parser to refuse.
        {R"("\ud80)", R"("\ud80)"},
        {R"(\)", R"(\)"},
        {R"(["\ud83d)", R"(["\ufffd)"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        synods::mend_lone_surrogates(&text[0], text.size());
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// Results passed through from a reply are written with the same
// replacements, and a huge number keeps its digits.
class PassThrough : public fake::NasTest {};

TEST_F(PassThrough, ResultsAreAlwaysWellFormedUtf8) {
    // 1e400 is beyond the range of a double, so its digits would be lost if the number were
    // converted to one.
    const std::string data =
        "{\"name\":\"a\xff\",\"v\":1e400,\"s\":\"\\ud800\",\"k\xc3\":[\"\xe2\x82\"]}";
    const std::string written = replaced(R"({"name":"a?","v":1e400,"s":"?","k?":["?"]})");
    const std::string reply = R"({"success":true,"data":)" + data + "}";
    // One reply serves two calls: ds_list_shares reads shares and ds_list_folders reads files. The
    // files entry has no isdir, which is written as false.
    const std::string shares =
        "{\"success\":true,\"data\":{\"shares\":[{\"name\":\"\xc3\","
        "\"path\":\"/x\xff\",\"desc\":\"\\udc00\",\"isdir\":true}],"
        "\"files\":[{\"name\":\"\xed\xa0\x80\",\"path\":\"/v\\ud800\"}]}}";
    struct Case {
        const char* name;
        const char* (*call)();
        std::string reply;
        std::string result;
    } cases[] = {
        {"info", ds_info, reply, written},
        {"stats", ds_stats, reply, written},
        {"config", ds_get_config, reply, written},
        {"schedule", ds_schedule, reply, written},
        {"search results", [] { return ds_search_results("s", 0, -1); }, reply, written},
        {"search engines", ds_search_modules, reply, written},
        {"RSS sites", ds_rss_sites, reply, written},
        {"RSS items", [] { return ds_rss_items("1", 0, -1); }, reply, written},
        {"shares", ds_list_shares, shares,
         replaced(R"([{"name":"?","path":"/x?","desc":"?","isdir":true}])")},
        {"folders", [] { return ds_list_folders("video"); }, shares,
         replaced(R"([{"name":"???","path":"/v?","isdir":false}])")},
        {"default destination", ds_get_default_destination,
         "{\"success\":true,\"data\":{\"default_destination\":\"dl\xe2\x82\"}}", replaced("dl?")},
    };
    for (const auto& c : cases) {
        server.push(json(c.reply));
        EXPECT_EQ(c.call(), c.result) << c.name;
        // Replacing bytes is not reported as an error.
        EXPECT_STREQ(ds_last_error(), "") << c.name;
    }
}

}  // namespace
