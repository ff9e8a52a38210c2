// Tasks as people see them: the library's task records read into a struct, and the table
// that `list` and `watch` print.
#pragma once

#include <yyjson.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace synods_cli {

// The texts point into the document the record came from (a listing of 200,000 tasks is not
// copied once more); they live as long as it does.
struct TaskView {
    std::string_view id, title, status, type, destination, username, error_detail, uri;
    std::int64_t size_total = 0, size_downloaded = 0, size_uploaded = 0;
    std::int64_t speed_download = 0, speed_upload = 0;
    std::int64_t create_time = 0, started_time = 0, completed_time = 0;
    std::int64_t eta_seconds = -1;
    std::int64_t connected_peers = 0, connected_seeders = 0, connected_leechers = 0;
    std::int64_t total_peers = 0;
    double progress = 0, seed_ratio = 0;
    yyjson_val* record = nullptr;  // the record it was read from, while its document lives
};

TaskView read_task(yyjson_val* record);
std::vector<TaskView> read_tasks(yyjson_val* array);

// The task's status is this word, letter case ignored.
bool has_status(const TaskView& task, std::string_view status);
// Still moving: everything but paused, finished and failed tasks.
bool is_active(const TaskView& task);

// Done for `synods wait`: finished or seeding.
bool is_done(const TaskView& task);
// Failed: the NAS gave up on it.
bool is_failed(const TaskView& task);

// The fields `list --sort` takes, in the order its help names them.
const std::vector<std::string>& sort_fields();
// Sorts by one of sort_fields() (ids and titles in natural order, "dbid_2" before "dbid_10";
// numbers ascending), keeping the NAS's order among equals. False for an unknown field.
bool sort_tasks(std::vector<TaskView>& tasks, const std::string& field);
// The order `list` shows: sorted by `field` when given, reversed when asked, and tasks of
// unknown ETA last in either direction when sorted by eta.
void order_tasks(std::vector<TaskView>& tasks, const std::string& field, bool reverse);

// How the task table is laid out for a width: the columns shown, the width of each, and the
// length of the progress bars.
struct TaskLayout {
    std::vector<int> columns;  // indexes into the table's columns, in order
    std::vector<std::size_t> widths;
    int bar = 20;
    std::size_t width = 0;  // each line at most this wide; 0: as wide as it takes
};

// The layout for these tasks in `width` columns (0: no limit). Below the table's least width
// (the shortest bars and ten columns of title) the columns up, eta, down and size are dropped
// in that order; then the progress bars get shorter, down to a few cells, until titles have
// twenty columns (or what the longest needs); then titles are cut with "…". No line is ever
// wider than `width`.
TaskLayout plan_task_table(const std::vector<TaskView>& tasks, std::size_t width);
// The head line and one task's line of the table, without line ends or trailing blanks.
std::string task_table_head(const TaskLayout& layout);
std::string task_table_line(const TaskView& task, const TaskLayout& layout);
// The head and every task's line, written one after the other: no copy of the whole table.
void write_task_table(std::ostream& out, const std::vector<TaskView>& tasks, std::size_t width);
// The same as text.
std::string render_task_table(const std::vector<TaskView>& tasks, std::size_t width);

// "3 tasks: 1 downloading, 2 paused  down 1.5 MiB/s  up 0 B/s"; states in the order they
// first appear.
std::string totals_line(const std::vector<TaskView>& tasks);

// Every field of one task as "Key  value" lines.
std::vector<std::pair<std::string, std::string>> task_details(const TaskView& task);

}  // namespace synods_cli
