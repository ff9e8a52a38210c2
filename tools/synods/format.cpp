// Units, durations, progress bars and aligned tables, as text.
#include "format.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace synods_cli {
namespace {

// One code point of text from `at`: its byte length and its columns on a terminal.
struct Glyph {
    // At least 1, also for a byte that is not valid UTF-8, so loops that step by it come to an
    // end.
    std::size_t bytes;
    // 0 for a combining mark, 2 for a wide character such as a CJK ideograph.
    std::size_t columns;
};

Glyph glyph_at(std::string_view text, std::size_t at) {
    utf8proc_int32_t code = 0;
    const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    const utf8proc_ssize_t n =
        utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
    // An invalid or cut-off sequence counts as one byte in one column, and decoding resumes at the
    // next byte.
    if (n <= 0) return {1, 1};
    return {static_cast<std::size_t>(n), static_cast<std::size_t>(utf8proc_charwidth(code))};
}

void pad_to(std::string& out, std::size_t current, std::size_t width) {
    // Text already at or over the width is left alone; the test also keeps the unsigned
    // subtraction from wrapping.
    if (width > current) out.append(width - current, ' ');
}

}  // namespace

std::string human_size(std::int64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // Negative values end here too and are shown as plain bytes.
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    // Index into kUnits, where 0 is KiB because the value has already been divided once: 1536
    // bytes are 1.5 and print as "1.5 KiB". The loop stops at the last unit however large the
    // value is.
    std::size_t unit = 0;
    // Rounding to one decimal may carry into the next unit ("1024.0 KiB" reads as 1.0 MiB).
    while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string human_speed(std::int64_t bytes_per_second) {
    return human_size(bytes_per_second) + "/s";
}

std::string human_duration(std::int64_t seconds) {
    // A negative duration stands for an unknown one and shows as a dash.
    if (seconds < 0) return "-";
    char text[48];
    // long long matches the %lld of the formats below, whatever type int64_t is on the platform.
    const long long s = seconds;
    // Shows the two largest units and drops the rest without rounding: 3725 s is "1h 02m", its 5
    // seconds left out, and 90000 s is "1d 01h". The second unit is padded to two digits so that
    // values line up.
    if (s < 60) {
        std::snprintf(text, sizeof text, "%llds", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lldm %02llds", s / 60, s % 60);
    } else if (s < 86400) {
        std::snprintf(text, sizeof text, "%lldh %02lldm", s / 3600, s % 3600 / 60);
    } else {
        std::snprintf(text, sizeof text, "%lldd %02lldh", s / 86400, s % 86400 / 3600);
    }
    return text;
}

std::string progress_bar(double fraction, int width) {
    // Written as a negated comparison because each comparison with NaN is false; `fraction < 0`
    // would let NaN through to the cast below.
    if (!(fraction >= 0)) fraction = 0;  // also NaN
    fraction = std::min(fraction, 1.0);
    // A bar is full, and reads 100%, only when the task is; the small term keeps 0.29 at 29%.
    const int filled = static_cast<int>(std::floor(fraction * width + 1e-9));
    // Rounded to one decimal: 0.9996 gives 1000 / 10 = 100, which the next line takes back to 99.9
    // as the task is not done.
    double percent = std::round(fraction * 1000) / 10;
    if (fraction < 1 && percent >= 100) percent = 99.9;
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    char tail[16];
    // Five columns for the number, so the text has the same length from "  0.0%" to "100.0%" and
    // the bar does not shift.
    std::snprintf(tail, sizeof tail, "] %5.1f%%", percent);
    return bar + tail;
}

std::string local_time(std::int64_t epoch) {
    // Zero and negative times mean that none is known.
    if (epoch <= 0) return "-";
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm parts{};
    if (localtime_r(&t, &parts) == nullptr) return "-";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

namespace {

// The column where a help line's description starts: after the first run of two blanks that
// follows text; else the line's indentation.
std::size_t continuation_indent(std::string_view line) {
    // A line of blanks only has no first text; min() turns npos into the line's length.
    const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
    const std::size_t gap = line.find("  ", lead);
    if (gap != std::string_view::npos) {
        const std::size_t text = line.find_first_not_of(' ', gap);
        // For "  --host H  the NAS" the text starts at 2, the gap at 10 and the description at 12,
        // so continuation lines are indented by 12. Measured in columns, not bytes, as the
        // option's text may hold wide characters.
        if (text != std::string_view::npos) return display_width(line.substr(0, text));
    }
    return lead;
}

void wrap_line(std::string& out, std::string_view line, std::size_t width) {
    std::size_t indent = continuation_indent(line);
    // A description that starts past the middle would leave too narrow a strip, so a small indent
    // replaces it: at width 80 an indent of 45 becomes 8, at width 20 one of 12 becomes 5. It also
    // keeps the indent below the width, which the subtraction for `room` relies on.
    if (indent * 2 > width) indent = std::min<std::size_t>(8, width / 4);
    std::string current(line.substr(0, 0));
    std::size_t at = 0;
    bool first = true;
    while (at < line.size()) {
        // The longest piece from `at` that fits, broken after a blank.
        const std::size_t room = width - (first ? 0 : indent);
        std::size_t end = at;
        std::size_t fits = at;
        std::size_t used = 0;
        while (end < line.size()) {
            // Grows the piece by one word at a time. The search starts at end + 1 to get past the
            // blank that `end` stands on.
            const std::size_t next = std::min(line.find(' ', end + 1), line.size());
            used = display_width(line.substr(at, next - at));
            if (used > room) break;
            fits = next;
            end = next;
        }
        // Not even one word fits, so it is put out whole and overruns the width. This also moves
        // `at` forward; without it the loop would not end.
        if (fits == at) fits = std::min(line.find(' ', at + 1), line.size());  // a long word
        std::string_view piece = line.substr(at, fits - at);
        if (!first) {
            while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
            out.append(indent, ' ');
        }
        out.append(piece);
        out += '\n';
        first = false;
        at = fits;
        while (at < line.size() && line[at] == ' ') ++at;
    }
}

}  // namespace

std::string wrap_help(std::string_view text, std::size_t width) {
    std::string out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // Width 0 turns wrapping off. Lines that fit are copied unchanged, their inner spacing
        // included.
        if (width == 0 || display_width(line) <= width) {
            out.append(line);
            out += '\n';
        } else {
            wrap_line(out, line, width);
        }
        // The last line may lack a newline; min() keeps the removal within the text. The output
        // gets one either way.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

std::string host_and_port(const std::string& host, int port) {
    // A colon without an opening bracket marks an IPv6 address, which needs brackets so that its
    // last group is not read as the port. An empty host has no colon, so host[0] is not reached
    // for it.
    const bool bare_ipv6 = host.find(':') != std::string::npos && host[0] != '[';
    return terminal_safe(bare_ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string with_thousands(long long value) {
    const std::string digits = std::to_string(value);
    const std::size_t sign = value < 0 ? 1 : 0;
    std::string out = digits.substr(0, sign);
    for (std::size_t i = sign; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 gets one with 6 left
        // and one with 3 left, giving 1,234,567. The test against `sign` prevents a leading comma,
        // as in "-,123".
        if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string bulk_summary(const char* done, const char* none, long long count,
                         long long candidates) {
    // `none` is for when there was nothing to act on. With candidates but no success, the next
    // branch says so: 0 of 5 ends in "0 of 5 (5 had changed)".
    if (count == 0 && candidates == 0) return none;
    if (count < candidates) {
        return std::string(done) + " " + with_thousands(count) + " of " +
               with_thousands(candidates) + " (" + with_thousands(candidates - count) +
               " had changed)";
    }
    return std::string(done) + " " + with_thousands(count) + (count == 1 ? " task." : " tasks.");
}

std::size_t display_width(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Glyph g = glyph_at(text, at);
        columns += g.columns;
        at += g.bytes;
    }
    return columns;
}

std::string fit(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) return std::string(text);
    // Has to come before the loop, where width - 1 would wrap around to a huge number.
    if (width == 0) return "";
    // Whole characters up to one column short, then the ellipsis; a combining mark stays with
    // the character before it.
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Glyph g = glyph_at(text, at);
        // One column is held back for the ellipsis: "abcdefg" at width 5 becomes "abcd" and the
        // ellipsis. A wide character that would straddle the limit is left out, so the result can
        // be a column short.
        if (used + g.columns > width - 1) break;
        used += g.columns;
        at += g.bytes;
    }
    return std::string(text.substr(0, at)) + "\u2026";
}

namespace {

// Control characters of both ranges, DEL, and the marks that override or isolate text direction:
// printed raw, these could move the cursor, start an escape sequence or reorder what is read.
// Newline and tab are included, so the escaped text stays on one line.
bool is_unsafe(utf8proc_int32_t code) {
    return code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f) ||
           (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        utf8proc_int32_t code = 0;
        const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
        const utf8proc_ssize_t n =
            utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
        char escaped[16];
        // ASCII and undecodable bytes are handled one byte at a time. A bad sequence is thus shown
        // byte by byte as \xNN, and valid text after it is picked up again.
        if (n <= 0 || code < 0x80) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (n > 0 && !is_unsafe(code)) {
                out += text[at];
            } else {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                out += escaped;
            }
            ++at;
            continue;
        }
        if (is_unsafe(code)) {
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(code));
            out += escaped;
        } else {
            out.append(text.substr(at, static_cast<std::size_t>(n)));
        }
        at += static_cast<std::size_t>(n);
    }
    return out;
}

namespace {

std::vector<std::size_t> column_widths(const Table& table) {
    std::vector<std::size_t> widths(table.header.size(), 0);
    const auto measure = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            // Measured on the escaped text, as render_table() prints that: a control byte takes
            // four columns as \x1b. Cells beyond the header have no column and are ignored.
            widths[c] = std::max(widths[c], display_width(terminal_safe(row[c])));
        }
    };
    measure(table.header);
    for (const auto& row : table.rows) measure(row);
    return widths;
}

}  // namespace

std::size_t table_width(const Table& table) {
    const auto widths = column_widths(table);
    std::size_t width = 0;
    // Two blanks between columns and none before the first: widths 3, 5 and 4 make 3 + 7 + 6 = 16.
    for (std::size_t c = 0; c < widths.size(); ++c) width += widths[c] + (c > 0 ? 2 : 0);
    return width;
}

std::string render_table(const Table& table, std::size_t max_width) {
    const std::vector<std::size_t> widths = column_widths(table);
    const auto line = [&](const std::vector<std::string>& row) {
        std::string out;
        std::size_t used = 0;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            const bool last = c + 1 == widths.size();
            // A row shorter than the header is filled up with empty cells.
            std::string cell = c < row.size() ? terminal_safe(row[c]) : "";
            // Only the last column is cut. With max_width 40 and 30 columns used before it, it
            // gets 10. A max_width of 0 means no limit, and one that the earlier columns have
            // already used up cuts nothing.
            if (last && max_width > used) cell = fit(cell, max_width - used);
            const std::size_t w = display_width(cell);
            const Align a = c < table.align.size() ? table.align[c] : Align::left;
            if (a == Align::right) pad_to(out, w, widths[c]);
            out += cell;
            if (!last) {
                // Padding follows the text of a left-aligned cell and is skipped in the last
                // column, where it would only be trailing blanks.
                if (a == Align::left) pad_to(out, w, widths[c]);
                out += "  ";
                // Counts the column's full width, not this cell's, so the last column starts at
                // the same place in every row.
                used += widths[c] + 2;
            }
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };

    std::string out = line(table.header);
    for (const auto& row : table.rows) out += line(row);
    return out;
}

std::string render_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::size_t width = 0;
    // A first pass over all keys, because the values can line up only once the widest key is
    // known.
    for (const auto& pair : pairs)
        width = std::max(width, display_width(terminal_safe(pair.first)));
    std::string out;
    for (const auto& [key, value] : pairs) {
        const std::string shown = terminal_safe(key);
        out += shown;
        // Pads to two blanks past the widest key, so even that one is set apart from its value.
        pad_to(out, display_width(shown), width + 2);
        out += terminal_safe(value);
        out += "\n";
    }
    return out;
}

}  // namespace synods_cli
