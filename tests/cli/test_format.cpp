/*
 * Checks the text the command line tool prints, from single numbers and bars up to whole tables
 * and wrapped help. Many tests walk a local table of cases and stream the input into the failure
 * message, so that a failing row can be told from its neighbours. The task tests build their rows
 * with a small helper and read the result back as a list of ids or as the widest line.
 * display_width is tested here and is also the measure for the cutting, task table and wrapping
 * tests, so a fault in it can show up in several of them.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "format.h"
#include "task_view.h"

using namespace synods_cli;

// Each number is read once as bytes and once as seconds. Durations keep two units and drop the
// rest: 3723 is 1h 02m with 3 seconds left over, and 1048525 is 12 days and 3 hours. A negative
// duration has no reading and shows "-", while a negative size is still printed.
TEST(Format, SizesSpeedsAndDurations) {
    struct Case {
        std::int64_t value;
        const char* size;
        const char* duration;
    } cases[] = {
        {-1, "-1 B", "-"},
        {0, "0 B", "0s"},
        {59, "59 B", "59s"},
        {1023, "1023 B", "17m 03s"},
        {1024, "1.0 KiB", "17m 04s"},
        {1536, "1.5 KiB", "25m 36s"},
        {3723, "3.6 KiB", "1h 02m"},
        {1048525, "1.0 MiB", "12d 03h"},  // 1023.95 KiB would read "1024.0 KiB"
        {1572864, "1.5 MiB", "18d 04h"},
        {5LL * 1024 * 1024 * 1024, "5.0 GiB", "62137d 20h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(human_size(c.value), c.size) << c.value;
        EXPECT_EQ(human_duration(c.value), c.duration) << c.value;
    }
    // 2411725 / 1048576 is just under 2.3, so the one decimal is rounded and not cut.
    EXPECT_EQ(human_speed(2411725), "2.3 MiB/s");
}

// Cells are rounded down: 0.29 of 20 is 5.8 and fills 5. So 0.9999 fills 19 and reads 99.9%, and a
// task looks complete only when it is. Fractions outside 0 to 1 are held to the nearer end.
TEST(Format, ProgressBars) {
    struct Case {
        double fraction;
        const char* bar;
    } cases[] = {
        {0.0, "[--------------------]   0.0%"},  {0.29, "[#####---------------]  29.0%"},
        {0.45, "[#########-----------]  45.0%"}, {0.9999, "[###################-]  99.9%"},
        {1.0, "[####################] 100.0%"},  {1.7, "[####################] 100.0%"},
        {-0.5, "[--------------------]   0.0%"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_bar(c.fraction), c.bar) << c.fraction;
    // The second argument is the number of cells, 20 when left out.
    EXPECT_EQ(progress_bar(0.5, 4), "[##--]  50.0%");
}

// Columns differ from both bytes and characters: "ümlaut" is 7 bytes in 6 columns, and the eight
// wide characters of the Japanese title take 16.
TEST(Format, WidthsAreTerminalColumns) {
    struct Case {
        const char* text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"ümlaut", 6},
        {"日本語のタイトル", 16},    // East Asian wide: two columns each
        {"e\u0301te\u0301", 3},      // combining accents take none
        {"movie \U0001F3AC", 8},     // an emoji takes two
        {"bad \xff\xfe bytes", 12},  // bytes that are not UTF-8 count one each
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

// The ellipsis takes one of the columns. At width 8 the title of 16 columns must be cut, and three
// wide characters and the ellipsis make 7; a fourth would need 9, so one column stays unused.
TEST(Format, FittingCutsWholeCharactersByColumns) {
    struct Case {
        const char* text;
        std::size_t width;
        const char* fitted;
    } cases[] = {
        {"short", 5, "short"},
        {"ümlaut.iso", 4, "üml…"},
        {"abc", 0, ""},
        {"日本語のタイトル", 7, "日本語…"},
        {"日本語のタイトル", 8, "日本語…"},  // a wide character never half-shown
        {"e\u0301te\u0301s", 3, "e\u0301t…"},
    };
    for (const auto& c : cases) {
        const std::string fitted = fit(c.text, c.width);
        EXPECT_EQ(fitted, c.fitted) << c.text << " " << c.width;
        // At most and not equal, because a wide character that does not fit leaves a column free.
        EXPECT_LE(display_width(fitted), c.width);
    }
}

// What a NAS sends cannot reach the terminal as control: each unsafe character is shown
// escaped, everything else passes unchanged.
TEST(Format, TerminalSafeTextEscapesWhatControlsATerminal) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"plain title.iso", "plain title.iso"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"line\r\nfake\tbell\a", "line\\x0d\\x0afake\\x09bell\\x07"},
        {"del\x7f", "del\\x7f"},
        {"c1 \u0080 \u0085 \u009b \u009f", "c1 \\u{0080} \\u{0085} \\u{009B} \\u{009F}"},
        {"\u00a0ok \u00e9", "\u00a0ok \u00e9"},  // just past the C1 controls
        {"\u202aa\u202b\u202c\u202d\u202e", "\\u{202A}a\\u{202B}\\u{202C}\\u{202D}\\u{202E}"},
        {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        {"\u2029 \u206a", "\u2029 \u206a"},                // neighbours of the isolates
        {"raw \x9b bytes \xff", "raw \\x9b bytes \\xff"},  // not UTF-8: a raw CSI
        {"日本語 \U0001F3AC", "日本語 \U0001F3AC"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.text), c.shown) << c.text;
    // The length is given because a plain C string would end at the NUL and the test would see
    // only "a".
    EXPECT_EQ(terminal_safe(std::string_view("a\0b", 3)), "a\\x00b");
}

// Every renderer passes its cells through the same sanitiser.
TEST(Format, RenderersShowCellsTerminalSafe) {
    Table table;
    table.header = {"NAME", "PATH"};
    table.rows = {{"evil\x1b]0;title\a", "/a\u202eb"}};
    // Column widths come from the escaped text: the name grows to 20 columns, so PATH starts after
    // 22. Measured before escaping, the columns would not line up.
    EXPECT_EQ(render_table(table),
              "NAME                  PATH\n"
              "evil\\x1b]0;title\\x07  /a\\u{202E}b\n");
    // Keys are escaped as well as values, and the padding after "k" follows the escaped "key\x0a".
    EXPECT_EQ(render_pairs({{"key\n", "value\r"}, {"k", "v"}}),
              "key\\x0a  value\\x0d\n"
              "k        v\n");
}

// The sign is not counted as a digit: -999999 has six digits and gets one comma, with none
// straight after the minus.
TEST(Format, CountsInGroupsOfThree) {
    struct Case {
        long long value;
        const char* text;
    } cases[] = {{0, "0"},
                 {999, "999"},
                 {1000, "1,000"},
                 {2998, "2,998"},
                 {1234567, "1,234,567"},
                 {-1000, "-1,000"},
                 {-999999, "-999,999"}};
    for (const auto& c : cases) EXPECT_EQ(with_thousands(c.value), c.text) << c.value;
}

// No candidates gives the fixed sentence. A count below the candidates gives "of" and the
// difference, 3000 - 2998 = 2. A count that reaches or passes them is stated alone, so 4 of 3
// never shows a negative difference.
TEST(Format, BulkSummariesSayWhatChangedMeanwhile) {
    struct Case {
        long long count, candidates;
        const char* text;
    } cases[] = {
        {0, 0, "None to pause."},
        {1, 1, "Paused 1 task."},
        {3000, 3000, "Paused 3,000 tasks."},
        {2998, 3000, "Paused 2,998 of 3,000 (2 had changed)"},
        {0, 2, "Paused 0 of 2 (2 had changed)"},
        {4, 3, "Paused 4 tasks."},  // one came between the count and the action
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bulk_summary("Paused", "None to pause.", c.count, c.candidates), c.text)
            << c.count << " of " << c.candidates;
    }
}

// An empty last cell leaves no blanks behind it, as the "dbid_22" row shows: its line ends right
// after the size.
TEST(Format, TablesAlignColumnsAndCutTheLastOne) {
    Table table;
    table.header = {"ID", "SIZE", "TITLE"};
    table.align = {Align::left, Align::right, Align::left};
    table.rows = {{"dbid_1", "1.5 MiB", "ümlaut.iso"}, {"dbid_22", "0 B", ""}};
    EXPECT_EQ(render_table(table),
              "ID          SIZE  TITLE\n"
              "dbid_1   1.5 MiB  ümlaut.iso\n"
              "dbid_22      0 B\n");
    // The first two columns take 7 + 2 + 7 + 2 = 18, which leaves 5 for the title: four characters
    // and the ellipsis. Only the last column gives way.
    EXPECT_EQ(render_table(table, 23),
              "ID          SIZE  TITLE\n"
              "dbid_1   1.5 MiB  ümla…\n"
              "dbid_22      0 B\n");
    EXPECT_EQ(render_pairs({{"ID", "dbid_1"}, {"Status", "paused"}}),
              "ID      dbid_1\n"
              "Status  paused\n");
}

namespace {

// Progress is fixed at one half, which is why the bars below read 50.0%. The ETA is left unset, so
// a test that needs one assigns it afterwards.
TaskView task(const char* id, const char* status, const char* title, std::int64_t size,
              std::int64_t down = 0, std::int64_t up = 0) {
    TaskView t;
    t.id = id;
    t.status = status;
    t.title = title;
    t.size_total = size;
    t.speed_download = down;
    t.speed_upload = up;
    t.progress = 0.5;
    return t;
}

// Reduces a sorted list to its ids, so that one comparison covers the whole order.
std::vector<std::string> ids(const std::vector<TaskView>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.emplace_back(t.id);
    return out;
}

// Measures in terminal columns, not bytes. The text must end in a newline, as the walk steps from
// one to the next.
std::size_t widest_line(const std::string& text) {
    std::size_t widest = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        widest = std::max(widest, display_width(text.substr(at, end - at)));
        at = end + 1;
    }
    return widest;
}

}  // namespace

TEST(TaskTable, NarrowTerminalsShortenTheBarBeforeTheTitle) {
    const std::vector<TaskView> tasks = {
        task("dbid_1", "downloading", "日本語のタイトル.mkv", 1024),
        task("dbid_2", "paused", "plain.iso", 1 << 20)};
    // Width 0 sets no limit, so this shows the full 20-cell bar and whole titles; the widths below
    // are taken from it.
    const std::string full = render_task_table(tasks, 0);
    EXPECT_NE(full.find("[##########----------]  50.0%"), std::string::npos) << full;
    const std::size_t natural = widest_line(full);

    // Ten columns short: the bars give them up, every title stays whole.
    const std::string narrower = render_task_table(tasks, natural - 10);
    EXPECT_NE(narrower.find("[#####-----]  50.0%"), std::string::npos) << narrower;
    EXPECT_NE(narrower.find("日本語のタイトル.mkv"), std::string::npos) << narrower;
    // Equal and not merely within the limit: the bar gives up exactly the ten columns that are
    // missing.
    EXPECT_EQ(widest_line(narrower), natural - 10) << narrower;

    // Past what the bars can give: the shortest bar, and the titles cut to fit.
    const std::string narrowest = render_task_table(tasks, natural - 24);
    EXPECT_NE(narrowest.find("[##--]  50.0%"), std::string::npos) << narrowest;
    EXPECT_NE(narrowest.find("日本語のタ…"), std::string::npos) << narrowest;
    EXPECT_LE(widest_line(narrowest), natural - 24) << narrowest;
}

TEST(TaskTable, SortsByEachField) {
    // Ids and titles are chosen so that plain text order would be wrong: "dbid_10" sorts before
    // "dbid_9" as text, and "B-10" before "b-2". Two equal sizes test that ties are stable.
    std::vector<TaskView> tasks = {task("dbid_10", "paused", "b-2.iso", 300, 5),
                                   task("dbid_9", "downloading", "B-10.iso", 100, 7),
                                   task("dbid_2", "waiting", "a.iso", 300, 1)};
    struct Case {
        const char* field;
        std::vector<std::string> order;
    } cases[] = {
        {"id", {"dbid_2", "dbid_9", "dbid_10"}},
        {"title", {"dbid_2", "dbid_10", "dbid_9"}},  // natural and case-blind: b-2 before B-10
        {"status", {"dbid_9", "dbid_10", "dbid_2"}},
        {"size", {"dbid_9", "dbid_10", "dbid_2"}},  // equal sizes keep the NAS's order
        {"down", {"dbid_2", "dbid_10", "dbid_9"}},
    };
    for (const auto& c : cases) {
        // Sorting is done in place, so each case starts from a fresh copy; otherwise ties would
        // depend on the case before.
        std::vector<TaskView> sorted = tasks;
        ASSERT_TRUE(sort_tasks(sorted, c.field)) << c.field;
        EXPECT_EQ(ids(sorted), c.order) << c.field;
    }
    // An unknown field is reported by the return value.
    EXPECT_FALSE(sort_tasks(tasks, "colour"));
    // A new sort field changes this count and also needs adding to the completion table's "--sort"
    // row.
    EXPECT_EQ(sort_fields().size(), 9u);
}

TEST(TaskTable, UnknownEtasSortLastEitherWay) {
    std::vector<TaskView> tasks = {
        task("dbid_1", "waiting", "a", 0), task("dbid_2", "downloading", "b", 0),
        task("dbid_3", "downloading", "c", 0), task("dbid_4", "paused", "d", 0)};
    // Only dbid_2 and dbid_3 get an ETA; the other two stay unknown.
    tasks[1].eta_seconds = 50;
    tasks[2].eta_seconds = 10;
    // Reversing swaps the known ETAs and the order among the unknown ones, but the unknown stay
    // behind the known. An empty field means the order received, which reverses as a whole.
    struct Case {
        const char* field;
        bool reverse;
        std::vector<std::string> order;
    } cases[] = {
        {"eta", false, {"dbid_3", "dbid_2", "dbid_1", "dbid_4"}},
        {"eta", true, {"dbid_2", "dbid_3", "dbid_4", "dbid_1"}},
        {"", true, {"dbid_4", "dbid_3", "dbid_2", "dbid_1"}},
        {"", false, {"dbid_1", "dbid_2", "dbid_3", "dbid_4"}},
    };
    for (const auto& c : cases) {
        std::vector<TaskView> sorted = tasks;
        order_tasks(sorted, c.field, c.reverse);
        EXPECT_EQ(ids(sorted), c.order) << c.field << " " << c.reverse;
    }
}

// With no tasks the colon and the list of states are left out. Speeds are added before they are
// formatted: 1024 + 512 = 1536 reads 1.5 KiB/s.
TEST(TaskTable, TotalsCountStatesAndAddSpeeds) {
    EXPECT_EQ(totals_line({}), "0 tasks  down 0 B/s  up 0 B/s");
    EXPECT_EQ(totals_line({task("dbid_1", "downloading", "a", 0, 1024, 0),
                           task("dbid_2", "paused", "b", 0),
                           task("dbid_3", "downloading", "c", 0, 512, 2048)}),
              "3 tasks: 2 downloading, 1 paused  down 1.5 KiB/s  up 2.0 KiB/s");
    EXPECT_EQ(totals_line({task("dbid_1", "seeding", "a", 0)}),
              "1 task: 1 seeding  down 0 B/s  up 0 B/s");
}

TEST(Format, HelpIsWrappedToTheWidth) {
    const std::string help =
        "Usage: synods [OPTIONS] SUBCOMMAND\n"
        "\n"
        "Options:\n"
        "  --host TEXT                 NAS host name or address (also SYNODS_HOST) and more words "
        "here\n"
        "Plain text that runs on far longer than the width it is given to fit\n"
        "short\n";
    // The longest line is 93 columns, so at 100 nothing changes.
    EXPECT_EQ(wrap_help(help, 100), help);
    // An option's description continues under its own start, at column 30. "more" would end in
    // column 82, so it moves down.
    EXPECT_EQ(wrap_help(help, 80),
              "Usage: synods [OPTIONS] SUBCOMMAND\n"
              "\n"
              "Options:\n"
              "  --host TEXT                 NAS host name or address (also SYNODS_HOST) and\n"
              "                              more words here\n"
              "Plain text that runs on far longer than the width it is given to fit\n"
              "short\n");
    // The first part of the description ends exactly in column 60, which still fits. Plain text
    // continues at the left edge.
    EXPECT_EQ(wrap_help(help, 60),
              "Usage: synods [OPTIONS] SUBCOMMAND\n"
              "\n"
              "Options:\n"
              "  --host TEXT                 NAS host name or address (also\n"
              "                              SYNODS_HOST) and more words\n"
              "                              here\n"
              "Plain text that runs on far longer than the width it is\n"
              "given to fit\n"
              "short\n");
    // At 20 the width is smaller than the indent of the descriptions, and lines must still keep
    // within it. Only the limit is checked here, not the layout.
    for (const std::size_t width : std::initializer_list<std::size_t>{20, 40, 60}) {
        std::size_t at = 0;
        const std::string wrapped = wrap_help(help, width);
        for (std::size_t end; (end = wrapped.find('\n', at)) != std::string::npos; at = end + 1) {
            EXPECT_LE(display_width(wrapped.substr(at, end - at)), width) << wrapped;
        }
    }
    // Width 0 turns wrapping off.
    EXPECT_EQ(wrap_help(help, 0), help);
}
