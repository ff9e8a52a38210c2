// One frame of `synods watch`, as text: pure, so that its fit to any terminal can be tested
// without one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "task_view.h"

namespace synods_cli {

struct WatchView {
    std::string title;   // the first line: where, when, how to quit
    std::string totals;  // the second: the tasks counted by state, the speeds
    std::string status;  // the third: the last action's result or the NAS's failure
    const std::vector<TaskView>* tasks = nullptr;
    bool listed = false;  // a listing came, so that no tasks means "No tasks."
    std::size_t selected = 0;
    bool highlight = false;  // the selected task's line in reverse video
};

// The frame's lines parted by line ends, without one after the last, so that a frame as tall
// as the terminal does not scroll it. With `rows`, at most that many lines: when the tasks do
// not fit, the rows shown follow the selection and a last line says "(N more)". With
// `columns`, no line is wider (the table drops columns and cuts titles, other lines are cut
// with "…"). Zeros: no limit. Every text is terminal_safe().
std::string render_watch_frame(const WatchView& view, std::size_t columns, std::size_t rows);

}  // namespace synods_cli
