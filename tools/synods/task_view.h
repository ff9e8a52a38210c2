// Tasks as people see them: the library's task records read into a struct, and the table
// that `list` and `watch` print.
#pragma once

#include <yyjson.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace synods_cli {

struct TaskView {
    std::string id, title, status, type, destination, username, error_detail, uri;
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

// The aligned task table. With a positive `width` each line fits it: the progress bars get
// shorter first, down to a few cells, and only then are titles cut.
std::string render_task_table(const std::vector<TaskView>& tasks, std::size_t width);

// "3 tasks: 1 downloading, 2 paused  down 1.5 MiB/s  up 0 B/s"; states in the order they
// first appear.
std::string totals_line(const std::vector<TaskView>& tasks);

// Every field of one task as "Key  value" lines.
std::vector<std::pair<std::string, std::string>> task_details(const TaskView& task);

}  // namespace synods_cli
