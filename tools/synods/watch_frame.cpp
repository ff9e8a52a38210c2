// One frame of synods watch as text, fitted to the terminal's size.
#include "watch_frame.h"

#include <algorithm>

#include "format.h"

namespace synods_cli {
namespace {

constexpr const char* kReverse = "\x1b[7m";
constexpr const char* kPlain = "\x1b[0m";

class Lines {
  public:
    Lines(std::size_t columns, std::size_t rows) : columns_(columns), rows_(rows) {}

    // A line of text, made safe and cut to the width.
    void add(const std::string& text) { add_ready(cut(terminal_safe(text))); }
    // A line already safe and fitted (the table's).
    void add_ready(const std::string& line) {
        if (rows_ > 0 && count_ >= rows_) return;
        // Tests the count and not the text, so that an empty first line still gets its line end.
        if (count_ > 0) text_ += '\n';
        text_ += line;
        ++count_;
    }
    // The inner minimum keeps the unsigned subtraction from going below zero.
    std::size_t left() const { return rows_ == 0 ? SIZE_MAX : rows_ - std::min(rows_, count_); }
    const std::string& text() const { return text_; }

  private:
    std::string cut(const std::string& line) const {
        return columns_ > 0 ? fit(line, columns_) : line;
    }

    std::size_t columns_;
    std::size_t rows_;
    std::size_t count_ = 0;
    std::string text_;
};

}  // namespace

std::string render_watch_frame(const WatchView& view, std::size_t columns, std::size_t rows) {
    Lines lines(columns, rows);
    lines.add(view.title);
    lines.add(view.listed ? view.totals : "Listing the tasks...");
    lines.add(view.status);
    const std::vector<TaskView> none;
    const std::vector<TaskView>& tasks = view.tasks != nullptr ? *view.tasks : none;
    if (tasks.empty()) {
        if (view.listed) lines.add("No tasks.");
        return lines.text();
    }
    // The table's head, the rows, and when they do not all fit, a line for the rest.
    const std::size_t room = lines.left() - 1;
    std::size_t first = 0;
    std::size_t count = tasks.size();
    if (room < count) {
        // One line of the room goes to "(N more)". With 10 rows and 20 tasks, room is 6 and count
        // 5; selecting index 7 makes first 3, so tasks 3 to 7 show, the selected one last.
        count = room > 0 ? room - 1 : 0;
        if (count > 0 && view.selected >= count) first = view.selected - count + 1;
        first = std::min(first, tasks.size() - count);
    }
    const std::vector<TaskView> shown(tasks.begin() + static_cast<std::ptrdiff_t>(first),
                                      tasks.begin() + static_cast<std::ptrdiff_t>(first + count));
    // When no row fits, the layout is planned from all the tasks, so the head still has one.
    const TaskLayout layout = plan_task_table(shown.empty() ? tasks : shown, columns);
    lines.add_ready(task_table_head(layout));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string line = task_table_line(shown[i], layout);
        const bool chosen = view.highlight && first + i == view.selected;
        // The codes are added after the line was fitted, and add_ready() keeps them out of
        // terminal_safe() and the cut.
        lines.add_ready(chosen ? kReverse + line + kPlain : line);
    }
    if (count < tasks.size()) lines.add("(" + std::to_string(tasks.size() - count) + " more)");
    return lines.text();
}

}  // namespace synods_cli
