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

// "nas.local:5000", "192.0.2.1:5000", "[::1]:5000": an IPv6 address in brackets, made
// terminal_safe().
std::string host_and_port(const std::string& host, int port);

// "3,000": digits in groups of three, as people read counts.
std::string with_thousands(long long value);

// What a bulk action did: "Paused 3 tasks." when it acted on every task it was meant for,
// "Paused 2,998 of 3,000 (2 had changed)" when some changed state before the NAS got to
// them; `none` when there was nothing to do.
std::string bulk_summary(const char* done, const char* none, long long count, long long candidates);

// Terminal columns the text takes: East Asian wide characters and emoji count two, combining
// marks none, so that UTF-8 titles line up. A byte that is not UTF-8 counts one.
std::size_t display_width(std::string_view text);
// The text cut to at most `width` columns, with "…" in place of what was cut.
std::string fit(std::string_view text, std::size_t width);
// A text from the NAS as it may reach a terminal: every view (tables, pairs, status lines,
// messages) passes NAS texts through this, so that a title cannot recolour the terminal, move
// its cursor, fake lines or turn the text around. C0 controls and DEL show as "\x1b", C1
// controls (U+0080 to U+009F) and the bidirectional overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069) as "\u{202E}", and bytes that are not UTF-8 as "\xff".
std::string terminal_safe(std::string_view text);

// Help text wrapped to `width` columns: a long line is broken at blanks, its continuation
// indented to where its description starts (after the first run of two blanks), else to the
// line's own indentation. Lines that fit are left alone.
std::string wrap_help(std::string_view text, std::size_t width);

enum class Align { left, right };

struct Table {
    std::vector<std::string> header;
    std::vector<Align> align;  // per column; missing columns are left-aligned
    std::vector<std::vector<std::string>> rows;
};

// Columns padded to their widest cell and parted by two spaces; no trailing blanks; each
// cell made terminal_safe(). A
// positive `max_width` cuts the last column so that each line fits.
std::string render_table(const Table& table, std::size_t max_width = 0);
// The width of the table's longest line, uncut.
std::size_t table_width(const Table& table);

// "Key   value" lines, keys padded to the longest; keys and values made terminal_safe().
std::string render_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace synods_cli
