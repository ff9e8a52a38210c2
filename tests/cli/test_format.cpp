#include <gtest/gtest.h>

#include "format.h"

using namespace synods_cli;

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
    EXPECT_EQ(human_speed(2411725), "2.3 MiB/s");
}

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
    EXPECT_EQ(progress_bar(0.5, 4), "[##--]  50.0%");
}

TEST(Format, FittingCountsCharactersNotBytes) {
    EXPECT_EQ(display_width("ümlaut"), 6u);
    EXPECT_EQ(fit("short", 5), "short");
    EXPECT_EQ(fit("ümlaut.iso", 4), "üml…");
    EXPECT_EQ(fit("abc", 0), "");
}

TEST(Format, TablesAlignColumnsAndCutTheLastOne) {
    Table table;
    table.header = {"ID", "SIZE", "TITLE"};
    table.align = {Align::left, Align::right, Align::left};
    table.rows = {{"dbid_1", "1.5 MiB", "ümlaut.iso"}, {"dbid_22", "0 B", ""}};
    EXPECT_EQ(render_table(table),
              "ID          SIZE  TITLE\n"
              "dbid_1   1.5 MiB  ümlaut.iso\n"
              "dbid_22      0 B\n");
    EXPECT_EQ(render_table(table, 23),
              "ID          SIZE  TITLE\n"
              "dbid_1   1.5 MiB  ümla…\n"
              "dbid_22      0 B\n");
    EXPECT_EQ(render_pairs({{"ID", "dbid_1"}, {"Status", "paused"}}),
              "ID      dbid_1\n"
              "Status  paused\n");
}
