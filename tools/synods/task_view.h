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
};

TaskView read_task(yyjson_val* record);
std::vector<TaskView> read_tasks(yyjson_val* array);

// Still moving: everything but paused, finished and failed tasks.
bool is_active(const TaskView& task);

// The aligned task table; titles are cut to fit `width` columns when it is positive.
std::string render_task_table(const std::vector<TaskView>& tasks, std::size_t width);

// Every field of one task as "Key  value" lines.
std::vector<std::pair<std::string, std::string>> task_details(const TaskView& task);

}  // namespace synods_cli
