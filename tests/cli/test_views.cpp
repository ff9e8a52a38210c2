// Long texts wrapped by display width, as the tables of show, search and rss wrap them; a task
// in full as show and the watch's task page give it.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "details_view.h"
#include "wrap.h"

using namespace synods_cli;

// Empty text still gives one empty line, and width 0 turns wrapping off. The blanks at a break are
// dropped: "ab   cd" in 2 gives "ab" and "cd". A word wider than the limit is split between
// characters, so "abcdefgh" in 3 gives "abc", "def", "gh".
TEST(Wrap, BreaksAfterSpacesElseBetweenCharactersByDisplayWidth) {
    struct Case {
        std::string text;
        std::size_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"", 5, {""}},
        {"short", 5, {"short"}},
        {"short", 0, {"short"}},
        {"two words", 5, {"two", "words"}},
        {"a b c d", 3, {"a b", "c d"}},
        {"abcdefgh", 3, {"abc", "def", "gh"}},
        {"Season 1/Episode 12.mkv", 10, {"Season", "1/Episode", "12.mkv"}},
        {"\u6f22\u5b57\u6f22\u5b57", 5, {"\u6f22\u5b57", "\u6f22\u5b57"}},  // two columns each
        {"e\u0301e\u0301e\u0301", 2, {"e\u0301e\u0301", "e\u0301"}},        // marks stay
        {"\u6f22x", 1, {"\u6f22", "x"}},  // a wide character alone still makes headway
        {"ab   cd", 2, {"ab", "cd"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_to_width(c.text, c.width), c.lines) << c.text << " in " << c.width;
        for (const auto& line : wrap_to_width(c.text, c.width)) {
            // Width 0 sets no limit, and at width 1 a two-column character has to stand alone on a
            // line wider than asked, so neither can be held to the limit.
            if (c.width > 1) {
                EXPECT_LE(display_width(line), c.width) << c.text;
            }
        }
    }
}

// Cells of the other columns stay on one line; the chosen column, index 1, gets what they leave of
// the width. With no limit, or one the table already fits, the result must equal render_table().
TEST(Wrap, OnlyTheChosenColumnWrapsUnderItsFirstLine) {
    Table table;
    table.header = {"#", "NAME", "SIZE"};
    table.align = {Align::right, Align::left, Align::right};
    table.rows = {{"1", "a long file name here", "2 B"}, {"2", "short", "10 B"}};
    EXPECT_EQ(render_wrapped_table(table, 0, 1), render_table(table));
    EXPECT_EQ(render_wrapped_table(table, 80, 1), render_table(table));
    // "#" takes 1 column, SIZE 4 and the two gaps 4, which leaves 19 - 9 = 10 for NAME. "a long
    // file" needs 11, so it breaks after "long". The longest piece, "file name", has 9 columns,
    // and the column shrinks to that.
    EXPECT_EQ(render_wrapped_table(table, 19, 1, 4),
              "#  NAME       SIZE\n"
              "1  a long      2 B\n"
              "   file name\n"
              "   here\n"
              "2  short      10 B\n");
    // Cells are made safe before they are measured and wrapped.
    table.rows = {{"1", "x\x1b[2Jy", "1 B"}};
    // The escape byte becomes the four characters \x1b, so the name measures 9 columns. NAME has
    // 14 - 9 = 5, which puts "x\x1b" on the first line and "[2Jy" on the second.
    EXPECT_EQ(render_wrapped_table(table, 14, 1, 4), "#  NAME   SIZE\n1  x\\x1b   1 B\n   [2Jy\n");
}

namespace {

// A yyjson_val points into its document, so the Doc must outlive the values taken from it.
struct DocFree {
    void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
};
using Doc = std::unique_ptr<yyjson_doc, DocFree>;

// With flags 0 yyjson copies the text, so a temporary string may be passed. Text that is not JSON
// gives a null Doc.
Doc parse(const std::string& text) {
    return Doc(yyjson_read(text.data(), text.size(), 0));
}

// A final line end adds no empty line, while empty lines in between are kept: "a\n\nb\n" gives
// three.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A task in full as ds_task_details() gives it, with `peers` peers.
std::string task_in_full(const std::string& type, int peers, int files = 1) {
    // The type goes into the JSON unescaped, so it has to be a plain word.
    std::string text = R"({"id":"dbid_7","title":"a title","status":"downloading","type":")" +
                       type + R"(","size":1000,"files":[)";
    // The comma goes before each element but the first, as JSON allows none after the last. A
    // count of 0 leaves an empty array.
    for (int i = 0; i < files; ++i) {
        text += std::string(i ? "," : "") + R"({"index":)" + std::to_string(i) + R"(,"name":"f)" +
                std::to_string(i) + R"(","size":10,"progress":0.5})";
    }
    text += R"(],"trackers":[],"peers":[)";
    for (int i = 0; i < peers; ++i) {
        text += std::string(i ? "," : "") +
                R"({"address":"[2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff]:51413",)"
                R"("agent":"Some Very Long BitTorrent Client Name 1.2.3.4",)"
                R"("progress":0.25,"speed_download":1048576000,"speed_upload":1023})";
    }
    return text + "]}";
}

}  // namespace

TEST(TaskInFull, PeersFitNarrowTerminalsByCuttingAddressesAndClients) {
    const Doc doc = parse(task_in_full("bt", 2));
    // An uncut address has 46 columns and a client 45; PROGRESS, DOWN and UP need 8, 12 and 8.
    // That is 119 before the gaps, so 140 holds a row whole while 60 and 70 force cuts.
    for (const std::size_t width : {std::size_t{60}, std::size_t{70}, std::size_t{140}}) {
        const std::string parts = render_task_parts(yyjson_doc_get_root(doc.get()), width);
        const std::vector<std::string> lines = lines_of(parts);
        const auto head = std::find(lines.begin(), lines.end(), "Peers (2)");
        ASSERT_NE(head, lines.end()) << parts;
        // The heading, the column names and two peers make four lines; the checks below read
        // head[1] and head[2] without looking for the end again.
        ASSERT_GE(lines.end() - head, 4) << parts;
        EXPECT_TRUE(
            std::regex_match(*(head + 1), std::regex("ADDRESS +CLIENT +PROGRESS +DOWN +UP")))
            << *(head + 1);
        for (auto line = head + 1; line != lines.end(); ++line) {
            EXPECT_LE(display_width(*line), width) << *line;
        }
        // Both wide columns give their share, and the numbers stay whole.
        EXPECT_TRUE(std::regex_match(
            *(head + 2), std::regex(R"(\[2001:db8:\S*(…)? +Some Very\S*( \S+)*(…)? +25\.0% +)"
                                    R"(1000\.0 MiB/s +1023 B/s)")))
            << width << ": " << *(head + 2);
        const bool cut = width < 140;
        // The ellipsis must appear in the narrow widths and must not at 140, so a cut made without
        // need fails as well.
        EXPECT_EQ(head[2].find("\u2026") != std::string::npos, cut) << head[2];
    }
}

TEST(TaskInFull, OnlyBitTorrentTasksShowEmptyTrackersAndPeers) {
    struct Case {
        const char* type;
        bool shown;
    } cases[] = {{"bt", true}, {"http", false}, {"ftp", false}, {"emule", false}};
    for (const auto& c : cases) {
        const Doc doc = parse(task_in_full(c.type, 0));
        const std::string page = render_task_in_full(yyjson_doc_get_root(doc.get()), 80);
        EXPECT_NE(page.find("Files (1)"), std::string::npos) << c.type;
        EXPECT_EQ(page.find("Trackers: none") != std::string::npos, c.shown) << c.type << page;
        EXPECT_EQ(page.find("Peers: none") != std::string::npos, c.shown) << c.type << page;
        EXPECT_EQ(page.back(), '\n');
        // Three line ends in a row would mean two blank lines together, as a section left out
        // without its separator could cause.
        EXPECT_EQ(page.find("\n\n\n"), std::string::npos) << page;
    }
    // A task of another type that has peers shows them.
    const Doc doc = parse(task_in_full("http", 1));
    EXPECT_NE(render_task_parts(yyjson_doc_get_root(doc.get()), 80).find("Peers (1)"),
              std::string::npos);
}

// The watch's task page: its id named, scrolled a line at a time until its last line is at
// the bottom, every line reachable.
TEST(TaskPage, ScrollsToEveryLineAndNamesTheTask) {
    // Twenty files and three peers make the page longer than the 15 rows used below, so there is
    // something to scroll.
    const Doc doc = parse(task_in_full("bt", 3, 20));
    yyjson_val* details = yyjson_doc_get_root(doc.get());
    // Rows 0 leaves the frame uncut: "T" and "S", then the whole page as laid out for 60 columns.
    // The scrolled frames are compared with this.
    const std::vector<std::string> all = lines_of(render_details_frame("T", "S", details, 60, 0));
    EXPECT_TRUE(std::regex_match(all[2], std::regex("ID +dbid_7"))) << all[2];
    const std::size_t rows = 15;
    const std::size_t limit = details_scroll_limit(details, 60, rows);
    // Two head lines stay in place, so 15 rows leave 13 for the page. The last useful scroll is
    // (all.size() - 2) - 13, which is all.size() - 15.
    ASSERT_EQ(limit, all.size() - rows);
    std::vector<std::string> seen;
    // Two steps past the limit check that a scroll too far shows the same frame as the limit.
    for (std::size_t scroll = 0; scroll <= limit + 2; ++scroll) {
        const std::vector<std::string> frame =
            lines_of(render_details_frame("T", "S", details, 60, rows, scroll));
        ASSERT_EQ(frame.size(), rows) << scroll;
        EXPECT_EQ(frame[0], "T");
        EXPECT_EQ(frame[1], "S");
        const std::size_t first = std::min(scroll, limit);
        // While lines remain below, the note takes the last row and only 12 page lines show. For a
        // page of 40 lines, scroll 0 leaves 28 and scroll 26 leaves 2; at 27 the last line itself
        // takes the row.
        const bool more = first + (rows - 2) < all.size() - 2;
        EXPECT_EQ(frame.back(),
                  more ? "(" + std::to_string(all.size() - 2 - first - (rows - 3)) + " more lines)"
                       : all.back())
            << scroll;
        if (scroll == limit) {
            EXPECT_EQ(frame.back(), all.back());
        }
        for (std::size_t i = 2; i < frame.size(); ++i) {
            // The "(N more lines)" notes are not part of the page, so they are not collected.
            if (frame[i].rfind("(", 0) != 0) seen.push_back(frame[i]);
        }
    }
    for (std::size_t i = 2; i < all.size(); ++i) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), all[i]), seen.end()) << all[i];
    }
}

TEST(TaskPage, KeysAreListedAndCutToTheTerminal) {
    const std::vector<std::string> keys = {"j  down", "k  up", "q  quit a long line here"};
    EXPECT_EQ(render_keys_frame("title", "Keys", keys, 0, 0),
              "title\nKeys\nj  down\nk  up\nq  quit a long line here");
    // Four rows hold the title, the heading, one key and the note for the other two. "(2 more
    // lines)" has 14 columns and is cut to nine and an ellipsis, 10 in all.
    EXPECT_EQ(render_keys_frame("title", "Keys", keys, 10, 4),
              "title\nKeys\nj  down\n(2 more l\u2026");
}
