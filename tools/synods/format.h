// Human-readable output: units, durations, progress bars and aligned tables. Pure text in,
// text out, so that the look of every command can be tested without a NAS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace synods_cli {

// Binary units with one decimal above a KiB: "512 B", "1.5 MiB".
std::string human_size(std::int64_t bytes);
// human_size per second: "2.3 MiB/s".
std::string human_speed(std::int64_t bytes_per_second);
// "45s", "5m 07s", "1h 02m", "2d 03h"; "-" when unknown (negative).
std::string human_duration(std::int64_t seconds);
// "[#########-----------]  45.0%"; the fraction is held to 0..1.
std::string progress_bar(double fraction, int width = 20);
// A Unix time in local time, "2024-05-01 13:45"; "-" for 0.
std::string local_time(std::int64_t epoch);

// Columns counted in characters, not bytes, so that UTF-8 titles line up.
std::size_t display_width(std::string_view text);
// The text cut to at most `width` characters, with "…" in place of what was cut.
std::string fit(std::string_view text, std::size_t width);

enum class Align { left, right };

struct Table {
    std::vector<std::string> header;
    std::vector<Align> align;  // per column; missing columns are left-aligned
    std::vector<std::vector<std::string>> rows;
};

// Columns padded to their widest cell and parted by two spaces; no trailing blanks. A
// positive `max_width` cuts the last column so that each line fits.
std::string render_table(const Table& table, std::size_t max_width = 0);

// "Key   value" lines, keys padded to the longest.
std::string render_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace synods_cli
