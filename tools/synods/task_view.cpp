#include "task_view.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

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
    t.record = r;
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

bool is_done(const TaskView& task) {
    return strcasecmp(task.status.c_str(), "finished") == 0 ||
           strcasecmp(task.status.c_str(), "seeding") == 0;
}

bool is_failed(const TaskView& task) {
    return strcasecmp(task.status.c_str(), "error") == 0;
}

namespace {

// Digit runs compare by value, everything else byte by byte with ASCII case folded.
bool natural_less(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            const std::size_t i0 = a.find_first_not_of('0', i);
            const std::size_t j0 = b.find_first_not_of('0', j);
            std::size_t ie = i;
            std::size_t je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            const std::string_view x(a.data() + std::min(i0, ie), ie - std::min(i0, ie));
            const std::string_view y(b.data() + std::min(j0, je), je - std::min(j0, je));
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = ie;
            j = je;
            continue;
        }
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[j]));
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

using Less = bool (*)(const TaskView&, const TaskView&);

struct SortField {
    const char* name;
    Less less;
};

const SortField kSortFields[] = {
    {"id", [](const TaskView& a, const TaskView& b) { return natural_less(a.id, b.id); }},
    {"title", [](const TaskView& a, const TaskView& b) { return natural_less(a.title, b.title); }},
    {"status", [](const TaskView& a, const TaskView& b) { return a.status < b.status; }},
    {"size", [](const TaskView& a, const TaskView& b) { return a.size_total < b.size_total; }},
    {"progress", [](const TaskView& a, const TaskView& b) { return a.progress < b.progress; }},
    {"down",
     [](const TaskView& a, const TaskView& b) { return a.speed_download < b.speed_download; }},
    {"up", [](const TaskView& a, const TaskView& b) { return a.speed_upload < b.speed_upload; }},
    {"eta", [](const TaskView& a, const TaskView& b) { return a.eta_seconds < b.eta_seconds; }},
    {"created", [](const TaskView& a, const TaskView& b) { return a.create_time < b.create_time; }},
};

constexpr int kFullBar = 20;
constexpr int kShortestBar = 4;

Table task_table(const std::vector<TaskView>& tasks, int bar_width) {
    Table table;
    table.header = {"ID", "STATUS", "PROGRESS", "SIZE", "DOWN", "UP", "ETA", "TITLE"};
    table.align = {Align::left,  Align::left,  Align::left,  Align::right,
                   Align::right, Align::right, Align::right, Align::left};
    for (const auto& t : tasks) {
        table.rows.push_back({printable(t.id), printable(t.status),
                              progress_bar(t.progress, bar_width), human_size(t.size_total),
                              human_speed(t.speed_download), human_speed(t.speed_upload),
                              human_duration(t.eta_seconds), printable(t.title)});
    }
    return table;
}

}  // namespace

const std::vector<std::string>& sort_fields() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& field : kSortFields) out.emplace_back(field.name);
        return out;
    }();
    return names;
}

bool sort_tasks(std::vector<TaskView>& tasks, const std::string& field) {
    for (const auto& f : kSortFields) {
        if (field == f.name) {
            std::stable_sort(tasks.begin(), tasks.end(), f.less);
            return true;
        }
    }
    return false;
}

std::string render_task_table(const std::vector<TaskView>& tasks, std::size_t width) {
    Table table = task_table(tasks, kFullBar);
    const std::size_t natural = table_width(table);
    if (width > 0 && natural > width && !tasks.empty()) {
        // Every bar cell given up narrows each line by one column.
        const std::size_t spare = std::min<std::size_t>(natural - width, kFullBar - kShortestBar);
        table = task_table(tasks, kFullBar - static_cast<int>(spare));
    }
    return render_table(table, width);
}

std::string totals_line(const std::vector<TaskView>& tasks) {
    std::vector<std::pair<std::string, int>> by_state;
    std::int64_t down = 0;
    std::int64_t up = 0;
    for (const auto& t : tasks) {
        auto it = std::find_if(by_state.begin(), by_state.end(),
                               [&](const auto& entry) { return entry.first == t.status; });
        if (it == by_state.end()) {
            by_state.emplace_back(t.status, 1);
        } else {
            ++it->second;
        }
        down += t.speed_download;
        up += t.speed_upload;
    }
    std::string line = with_thousands(static_cast<long long>(tasks.size())) +
                       (tasks.size() == 1 ? " task" : " tasks");
    for (std::size_t i = 0; i < by_state.size(); ++i) {
        line += (i == 0 ? ": " : ", ") + with_thousands(by_state[i].second) + " " +
                printable(by_state[i].first);
    }
    return line + "  down " + human_speed(down) + "  up " + human_speed(up);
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
