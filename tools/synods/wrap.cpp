// Tables whose long column wraps onto more lines instead of being cut.
#include "wrap.h"

#include <algorithm>

namespace synods_cli {
namespace {

// The bytes of the UTF-8 sequence that starts at `at` (a stray continuation byte alone).
std::size_t sequence_length(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return end - at;
}

// The longest start of `text` that fits `width` columns, at least one character so that
// every call makes headway; when the text goes on, a break after its last space is preferred.
std::size_t fitting_prefix(std::string_view text, std::size_t width) {
    std::size_t used = 0;
    std::size_t at = 0;
    std::size_t after_space = 0;
    while (at < text.size()) {
        const std::size_t n = sequence_length(text, at);
        const std::size_t columns = display_width(text.substr(at, n));
        if (used + columns > width && at > 0) break;
        used += columns;
        at += n;
        if (text[at - 1] == ' ') after_space = at;
    }
    // A space right after what fits is the best break of all.
    if (at < text.size() && text[at] != ' ' && after_space > 0) return after_space;
    return at;
}

std::string without_trailing_spaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::vector<std::string> wrap_to_width(std::string_view text, std::size_t width) {
    if (width == 0 || display_width(text) <= width) return {std::string(text)};
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t n = fitting_prefix(text, width);
        lines.push_back(without_trailing_spaces(text.substr(0, n)));
        text.remove_prefix(n);
        // The spaces a line was broken at start no line.
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    return lines;
}

std::string render_wrapped_table(const Table& table, std::size_t max_width, std::size_t wrapped,
                                 std::size_t least) {
    const std::size_t total = table_width(table);
    if (max_width == 0 || total <= max_width || wrapped >= table.header.size()) {
        return render_table(table);
    }
    std::size_t own = display_width(terminal_safe(table.header[wrapped]));
    for (const auto& row : table.rows) {
        if (wrapped < row.size()) own = std::max(own, display_width(terminal_safe(row[wrapped])));
    }
    const std::size_t others = total - own;
    const std::size_t room = max_width > others ? std::max(max_width - others, least) : least;
    Table lines{table.header, table.align, {}};
    for (const auto& row : table.rows) {
        const std::string cell = wrapped < row.size() ? terminal_safe(row[wrapped]) : "";
        const std::vector<std::string> pieces = wrap_to_width(cell, room);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            auto& line = lines.rows.emplace_back(i == 0 ? row : std::vector<std::string>());
            line.resize(std::max(line.size(), wrapped + 1));
            line[wrapped] = pieces[i];
        }
    }
    return render_table(lines);
}

}  // namespace synods_cli
