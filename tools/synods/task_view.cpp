#include "task_view.h"

#include <strings.h>

#include <cstdio>

#include "format.h"
#include "json_read.h"

namespace synods_cli {

TaskView read_task(yyjson_val* r) {
    TaskView t;
    t.id = text_member(r, "id");
    t.title = text_member(r, "title");
    t.status = text_member(r, "status");
    t.type = text_member(r, "type");
    t.destination = text_member(r, "destination");
    t.username = text_member(r, "username");
    t.error_detail = text_member(r, "error_detail");
    t.uri = text_member(r, "uri");
    t.size_total = int_member(r, "size_total");
    t.size_downloaded = int_member(r, "size_downloaded");
    t.size_uploaded = int_member(r, "size_uploaded");
    t.speed_download = int_member(r, "speed_download");
    t.speed_upload = int_member(r, "speed_upload");
    t.create_time = int_member(r, "create_time");
    t.started_time = int_member(r, "started_time");
    t.completed_time = int_member(r, "completed_time");
    t.eta_seconds =
        yyjson_is_int(yyjson_obj_get(r, "eta_seconds")) ? int_member(r, "eta_seconds") : -1;
    t.connected_peers = int_member(r, "connected_peers");
    t.connected_seeders = int_member(r, "connected_seeders");
    t.connected_leechers = int_member(r, "connected_leechers");
    t.total_peers = int_member(r, "total_peers");
    t.progress = real_member(r, "progress");
    t.seed_ratio = real_member(r, "seed_ratio");
    return t;
}

std::vector<TaskView> read_tasks(yyjson_val* array) {
    std::vector<TaskView> tasks;
    yyjson_arr_iter iter = yyjson_arr_iter_with(array);
    while (yyjson_val* record = yyjson_arr_iter_next(&iter)) tasks.push_back(read_task(record));
    return tasks;
}

bool is_active(const TaskView& task) {
    for (const char* still : {"paused", "finished", "error"}) {
        if (strcasecmp(task.status.c_str(), still) == 0) return false;
    }
    return true;
}

std::string render_task_table(const std::vector<TaskView>& tasks, std::size_t width) {
    Table table;
    table.header = {"ID", "STATUS", "PROGRESS", "SIZE", "DOWN", "UP", "ETA", "TITLE"};
    table.align = {Align::left,  Align::left,  Align::left,  Align::right,
                   Align::right, Align::right, Align::right, Align::left};
    for (const auto& t : tasks) {
        table.rows.push_back({t.id, t.status, progress_bar(t.progress), human_size(t.size_total),
                              human_speed(t.speed_download), human_speed(t.speed_upload),
                              human_duration(t.eta_seconds), t.title});
    }
    return render_table(table, width);
}

std::vector<std::pair<std::string, std::string>> task_details(const TaskView& t) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", t.seed_ratio);
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"ID", t.id},
        {"Title", t.title},
        {"Status", t.status},
        {"Type", t.type},
        {"Progress", progress_bar(t.progress)},
        {"Size", human_size(t.size_total)},
        {"Downloaded", human_size(t.size_downloaded)},
        {"Uploaded", human_size(t.size_uploaded)},
        {"Speed", "down " + human_speed(t.speed_download) + ", up " + human_speed(t.speed_upload)},
        {"Time left", human_duration(t.eta_seconds)},
        {"Seed ratio", ratio},
        {"Peers", std::to_string(t.connected_peers) + " connected (" +
                      std::to_string(t.connected_seeders) + " seeders, " +
                      std::to_string(t.connected_leechers) + " leechers) of " +
                      std::to_string(t.total_peers)},
        {"Destination", t.destination},
        {"User", t.username},
        {"Created", local_time(t.create_time)},
        {"Started", local_time(t.started_time)},
        {"Completed", local_time(t.completed_time)},
        {"URI", t.uri},
    };
    if (!t.error_detail.empty()) pairs.emplace_back("Error", t.error_detail);
    return pairs;
}

}  // namespace synods_cli
