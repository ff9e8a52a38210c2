// The live view's pieces on their own: the keys read from a terminal, the task table's
// layout at every width, and whole frames against terminals of every size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format.h"
#include "keys.h"
#include "task_view.h"
#include "watch_frame.h"

using namespace synods_cli;

namespace {

// Empty lines inside the text are kept, and just one empty piece after a final line end is
// dropped, so a frame that ends in a blank line too many shows up in the line count.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = text.find('\n', at);
        // On the last line end is npos; the huge count that results is clamped by substr() to the
        // rest of the text.
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Removes the inverse-video and reset codes, which take no columns on a screen, so that a line can
// be measured and compared as seen. Both codes are four bytes long, hence the fixed count erased.
std::string without_video(std::string line) {
    for (const char* code : {"\x1b[7m", "\x1b[0m"}) {
        for (auto at = line.find(code); at != std::string::npos; at = line.find(code)) {
            line.erase(at, 4);
        }
    }
    return line;
}

TaskView task(const std::string& id, const char* title) {
    static std::vector<std::string> kept;  // the views point into these
    // The room is reserved before the first id goes in because a vector that grows moves its
    // strings, and the ids of earlier views would then dangle. It holds for 1000 tasks in one
    // process; the tests here make 276. The title is not kept, so the caller's text has to outlive
    // the view.
    kept.reserve(1000);
    kept.push_back(id);
    TaskView t;
    t.id = kept.back();
    t.status = "downloading";
    t.title = title;
    // The column widths the table tests count on come from these values: the size shows as "3.0
    // MiB", 7 columns, and the speeds as "1.0 MiB/s" and "2.0 KiB/s", 9 each. Other values would
    // move the widths at which columns go.
    t.size_total = 3 * 1024 * 1024;
    t.speed_download = 1024 * 1024;
    t.speed_upload = 2048;
    t.eta_seconds = 125;
    t.progress = 0.5;
    return t;
}

std::vector<TaskView> tasks(int count, const char* title = "ubuntu-24.04-desktop-amd64.iso") {
    std::vector<TaskView> out;
    // Ids count from 1, so the task at index i is dbid_(i + 1); the frame tests name their first
    // and last rows by that.
    for (int i = 1; i <= count; ++i) out.push_back(task("dbid_" + std::to_string(i), title));
    return out;
}

}  // namespace

// One read may hold several keys, and none may be lost or merged. An Escape that starts no
// sequence is a key of its own, even before a letter, while a sequence the read cuts off gives no
// key: "j\x1b[1;" is just j.
TEST(Keys, EveryKeyOfAReadInOrder) {
    const auto k = [](char c) { return KeyPress{Key::character, c}; };
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<KeyPress> keys;
    } cases[] = {
        {"one letter", "q", {k('q')}},
        {"letters typed quickly", "jjk", {k('j'), k('j'), k('k')}},
        {"delete and its answer", "dy", {k('d'), k('y')}},
        {"arrows repeated", "\x1b[A\x1b[A\x1b[B", {{Key::up}, {Key::up}, {Key::down}}},
        {"arrows in application mode", "\x1bOA\x1bOB", {{Key::up}, {Key::down}}},
        {"an arrow between letters", "p\x1b[Bp", {k('p'), {Key::down}, k('p')}},
        {"other sequences",
         "\x1b[C\x1b[1;5A\x1b[15~j",
         {{Key::other}, {Key::other}, {Key::other}, k('j')}},
        {"Enter and Escape", "\r\n\x1b", {{Key::enter}, {Key::enter}, {Key::escape}}},
        {"Escape before a letter", "\x1bq", {{Key::escape}, k('q')}},
        {"a sequence cut off", "j\x1b[1;", {k('j')}},
    };
    for (const auto& c : cases) {
        const auto keys = parse_keys(c.bytes);
        // Fatal, because the loop below indexes both lists by the same number.
        ASSERT_EQ(keys.size(), c.keys.size()) << c.what;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].key, c.keys[i].key) << c.what << " " << i;
            // Keys such as {Key::up} are written without a character, so this also checks that
            // parse_keys() leaves no stray byte of the sequence in them.
            EXPECT_EQ(keys[i].character, c.keys[i].character) << c.what << " " << i;
        }
    }
}

namespace {

// Joins the words of a line with single blanks, so that column heads compare equal whatever their
// padding. After the last word at becomes npos, from which the next search finds nothing and the
// loop ends.
std::string words_of(const std::string& line) {
    std::string words;
    for (std::size_t at = line.find_first_not_of(' '); at != std::string::npos;
         at = line.find_first_not_of(' ', at)) {
        const std::size_t end = line.find(' ', at);
        words += (words.empty() ? "" : " ") + line.substr(at, end - at);
        at = end;
    }
    return words;
}

}  // namespace

// The three tasks' cells take ID 6, STATUS 11, PROGRESS 29 (a bar of 20, 13 at the shortest
// of 4), SIZE 7, DOWN 9, UP 9, ETA 6 and TITLE 30 columns, two blanks between: 121 in all,
// and 85 with the shortest bars and ten columns of title.
TEST(TaskTable, ColumnsGoInAFixedOrderBeforeAnyLineWraps) {
    const std::vector<TaskView> shown = tasks(3);
    // A dropped column frees its own width and two blanks. From 85, the least without UP is 85 -
    // 11 = 74, without ETA 66, without DOWN 55 and without SIZE 46. Most cases sit at such a limit
    // or one column below it. Under 46 no further column goes; the line is cut with an ellipsis.
    struct Case {
        std::size_t width;
        std::string head;  // the columns left
        std::size_t bar;
    } cases[] = {
        {0, "ID STATUS PROGRESS SIZE DOWN UP ETA TITLE", 20},
        {121, "ID STATUS PROGRESS SIZE DOWN UP ETA TITLE", 20},
        {111, "ID STATUS PROGRESS SIZE DOWN UP ETA TITLE", 20},  // titles cut to 20 first
        {110, "ID STATUS PROGRESS SIZE DOWN UP ETA TITLE", 19},
        {85, "ID STATUS PROGRESS SIZE DOWN UP ETA TITLE", 4},
        {84, "ID STATUS PROGRESS SIZE DOWN ETA TITLE", 4},
        {74, "ID STATUS PROGRESS SIZE DOWN ETA TITLE", 4},
        {73, "ID STATUS PROGRESS SIZE DOWN TITLE", 4},
        {65, "ID STATUS PROGRESS SIZE TITLE", 4},
        {55, "ID STATUS PROGRESS SIZE TITLE", 4},
        {54, "ID STATUS PROGRESS TITLE", 4},
        {46, "ID STATUS PROGRESS TITLE", 4},
        {30, "ID STATUS PROGRESS…", 4},
        {12, "ID STA…", 4},
    };
    for (const auto& c : cases) {
        const auto lines = lines_of(render_task_table(shown, c.width));
        ASSERT_EQ(lines.size(), 4u) << c.width;
        EXPECT_EQ(words_of(lines[0]), c.head) << c.width;
        // Progress is 0.5, and an odd bar rounds the filled half down: 19 gives 9 '#' and 10 '-'.
        const std::string bar =
            "[" + std::string(c.bar / 2, '#') + std::string(c.bar - c.bar / 2, '-') + "]";
        // At 12 columns the cut falls inside STATUS, before the bar begins, so the lines cut short
        // are left out of this check.
        if (c.width == 0 || c.width > 30) {
            EXPECT_NE(lines[1].find(bar), std::string::npos) << c.width << ": " << lines[1];
        }
        for (const auto& line : lines) {
            if (c.width > 0) {
                EXPECT_LE(display_width(line), c.width) << line;
            }
        }
        // From 46 columns up a row fills the terminal exactly, until at 121 the bars and titles
        // have their full size and it grows no more.
        if (c.width >= 46) {
            EXPECT_EQ(display_width(lines[1]), std::min<std::size_t>(c.width, 121)) << lines[1];
        }
    }
}

TEST(TaskTable, OneLongTitleIsCutInsteadOfShorteningEveryBar) {
    std::vector<TaskView> shown = tasks(3, "short.iso");
    // The view points at this text, so the string has to live until the table is rendered.
    const std::string long_title(300, 'x');
    shown.push_back(task("dbid_9", long_title.c_str()));
    const auto lines = lines_of(render_task_table(shown, 120));
    // The three short tasks keep the full bar of 20; the one title of 300 columns gives up its own
    // width instead.
    EXPECT_NE(lines[1].find("[##########----------]  50.0%"), std::string::npos) << lines[1];
    EXPECT_EQ(display_width(lines[4]), 120u) << lines[4];
    // Four bytes: the last x and the three of the ellipsis in UTF-8.
    EXPECT_EQ(lines[4].substr(lines[4].size() - 4), "x\u2026") << lines[4];
}

// Four lines stand above the tasks: title, totals, status and column names. In 12 rows that leaves
// 8, so 8 tasks just fit; with 9, seven show and the last row says "(2 more)". In 24 rows, 200
// tasks show 19 and leave 181.
TEST(WatchFrame, FitsTheTerminalExactly) {
    struct Case {
        int tasks;
        std::size_t columns, rows;
        std::size_t lines;        // the frame's
        std::string last;         // its last line
        std::size_t first_shown;  // the first task shown (its number)
    } cases[] = {
        {14, 160, 12, 12, "(7 more)", 1},  // cut: a head, seven rows, what is left out
        {14, 80, 12, 12, "(7 more)", 1},  {7, 160, 12, 11, "dbid_7", 1},  // all fit
        {8, 160, 12, 12, "dbid_8", 1},                                    // exactly
        {9, 160, 12, 12, "(2 more)", 1},  {200, 50, 24, 24, "(181 more)", 1},
        {3, 40, 4, 4, "ID ", 0},  // no row fits
    };
    for (const auto& c : cases) {
        const std::vector<TaskView> list = tasks(c.tasks);
        WatchView view{"synods watch  127.0.0.1:5000  12:00:00  14 active of 14  (q quits)",
                       totals_line(list),
                       "",
                       &list,
                       true,
                       0,
                       true};
        const std::string frame = render_watch_frame(view, c.columns, c.rows);
        EXPECT_NE(frame.back(), '\n') << "a last line end would scroll the screen";
        const auto lines = lines_of(frame);
        ASSERT_EQ(lines.size(), c.lines) << c.tasks << " in " << c.columns << "x" << c.rows;
        EXPECT_EQ(lines[0].substr(0, 14), "synods watch  ");
        EXPECT_EQ(lines.back().substr(0, c.last.size()), c.last) << c.tasks;
        for (const auto& line : lines) {
            EXPECT_LE(display_width(without_video(line)), c.columns) << line;
        }
        // Zero marks the case of four rows, where the column names are the last line and lines[4]
        // does not exist.
        if (c.first_shown > 0) {
            // The blank after the number keeps dbid_1 from matching dbid_10.
            EXPECT_EQ(without_video(lines[4]).substr(0, 7),
                      "dbid_" + std::to_string(c.first_shown) + " ");
        }
    }
}

// Of 12 rows, seven show tasks. The window moves only when the selection would leave it: index 6
// is still the seventh row, index 7 makes dbid_2 the first, and index 13 makes it 13 - 6 = 7,
// which is dbid_8.
TEST(WatchFrame, TheRowsShownFollowTheSelection) {
    const std::vector<TaskView> list = tasks(14);
    struct Case {
        std::size_t selected;
        std::string first, chosen;
    } cases[] = {{0, "dbid_1", "dbid_1"},
                 {6, "dbid_1", "dbid_7"},
                 {7, "dbid_2", "dbid_8"},
                 {13, "dbid_8", "dbid_14"}};
    for (const auto& c : cases) {
        WatchView view{"title", "totals", "status", &list, true, c.selected, true};
        const auto lines = lines_of(render_watch_frame(view, 160, 12));
        ASSERT_EQ(lines.size(), 12u);
        EXPECT_EQ(without_video(lines[4]).substr(0, c.first.size() + 1), c.first + " ")
            << c.selected;
        int highlighted = 0;
        for (const auto& line : lines) {
            // The code must open the line, so the id follows at byte 4. Counting the lines catches
            // a highlight that is missing or doubled.
            if (line.rfind("\x1b[7m", 0) == 0) {
                ++highlighted;
                EXPECT_EQ(line.substr(4, c.chosen.size() + 1), c.chosen + " ") << c.selected;
            }
        }
        EXPECT_EQ(highlighted, 1) << c.selected;
    }
}

TEST(WatchFrame, HeadLinesAreSafeAndCut) {
    const std::vector<TaskView> none;
    WatchView view{"synods watch  " + std::string(100, 'h'),
                   "0 tasks",
                   "NAS: bad\x1b[2J\nline",
                   &none,
                   true,
                   0,
                   false};
    const auto lines = lines_of(render_watch_frame(view, 40, 10));
    // Title, totals, status and "No tasks."; an empty list has no column names. The count also
    // shows that the line end inside the status did not start a new line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(display_width(lines[0]), 40u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "\u2026");
    // Control bytes come out as visible text, the escape as \x1b and the line end as \x0a, so a
    // message cannot clear the screen or shift the rows below it.
    EXPECT_EQ(lines[2], "NAS: bad\\x1b[2J\\x0aline");
    EXPECT_EQ(lines[3], "No tasks.");
}
