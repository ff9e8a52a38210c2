// Long texts wrapped by display width, as the tables of show, search and rss wrap them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wrap.h"

using namespace synods_cli;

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
            if (c.width > 1) EXPECT_LE(display_width(line), c.width) << c.text;
        }
    }
}

TEST(Wrap, OnlyTheChosenColumnWrapsUnderItsFirstLine) {
    Table table;
    table.header = {"#", "NAME", "SIZE"};
    table.align = {Align::right, Align::left, Align::right};
    table.rows = {{"1", "a long file name here", "2 B"}, {"2", "short", "10 B"}};
    EXPECT_EQ(render_wrapped_table(table, 0, 1), render_table(table));
    EXPECT_EQ(render_wrapped_table(table, 80, 1), render_table(table));
    EXPECT_EQ(render_wrapped_table(table, 19, 1, 4),
              "#  NAME       SIZE\n"
              "1  a long      2 B\n"
              "   file name\n"
              "   here\n"
              "2  short      10 B\n");
    // Cells are made safe before they are measured and wrapped.
    table.rows = {{"1", "x\x1b[2Jy", "1 B"}};
    EXPECT_EQ(render_wrapped_table(table, 14, 1, 4), "#  NAME   SIZE\n1  x\\x1b   1 B\n   [2Jy\n");
}
