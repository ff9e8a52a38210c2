// A task in full as people read it: the library's object of ds_task_details() (the task's
// record, then its files, trackers and peers) as tables, for `synods show` and the details
// page of `synods watch`. Pure text in, text out.
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <string>
#include <vector>

namespace synods_cli {

// The files (index, progress bar, size, priority, name), trackers (url, status, seeds,
// peers) and peers (address, client, progress, down, up) of a task in full, each under a
// heading with its count ("Files (3)", or "Files: none"), parted by blank lines. With a
// positive `width`, names and URLs wrap to fit it. Every NAS text is terminal_safe().
std::string render_task_parts(yyjson_val* details, std::size_t width);

// `synods show`: the task's fields as "Key  value" lines, a blank line, then its parts.
std::string render_task_in_full(yyjson_val* details, std::size_t width);

// The task page of `synods watch`: `title` on the first line, `status` on the second, then
// the task in full (its id first) from its line `scroll` on, in at most `rows` lines (the
// last then says how many more there are) of at most `columns` columns each; zeros: no
// limit. Lines are parted by line ends, without one after the last.
std::string render_details_frame(const std::string& title, const std::string& status,
                                 yyjson_val* details, std::size_t columns, std::size_t rows,
                                 std::size_t scroll = 0);
// The largest `scroll` that still shows something new: the page's last line at the bottom.
std::size_t details_scroll_limit(yyjson_val* details, std::size_t columns, std::size_t rows);

// The keys of a view of `synods watch` (`?`): `title`, `heading`, then a line per key.
std::string render_keys_frame(const std::string& title, const std::string& heading,
                              const std::vector<std::string>& keys, std::size_t columns,
                              std::size_t rows);

}  // namespace synods_cli
