// Tables whose long column wraps onto more lines instead of being cut: file names, search
// result titles and tracker URLs are read in full. Pure text in, text out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"

namespace synods_cli {

// The text in lines of at most `width` columns (display width): broken after spaces where a
// line has one, else between characters; a combining mark stays with its character. Empty
// text is one empty line; a width of 0 is no limit. The text is taken as it is: make it
// terminal_safe() first.
std::vector<std::string> wrap_to_width(std::string_view text, std::size_t width);

// As render_table(), but with a positive `max_width` the column `wrapped` (an index into the
// header) is wrapped to what the other columns leave of the width, at least `least` columns,
// its other lines under its first. The other cells of a wrapped row stand on its first line.
std::string render_wrapped_table(const Table& table, std::size_t max_width, std::size_t wrapped,
                                 std::size_t least = 12);

}  // namespace synods_cli
