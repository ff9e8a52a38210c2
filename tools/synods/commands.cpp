#include <synods.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iostream>

#include "cli.h"
#include "format.h"
#include "json_read.h"
#include "task_view.h"

namespace synods_cli {
namespace {

std::string join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

void print_json(const char* text) {
    std::cout << text << '\n';
}

void print_ok() {
    print_json(R"({"ok":true})");
}

void print_count(const char* name, int count) {
    std::cout << "{\"" << name << "\":" << count << "}\n";
}

std::string plural(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string trimmed(const std::string& line) {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    return line.substr(begin, end - begin);
}

void append_url_lines(std::vector<std::string>& urls, const std::string& file) {
    std::ifstream in(file);
    if (!in) throw Failure("cannot read " + file);
    for (std::string line; std::getline(in, line);) {
        std::string url = trimmed(line);
        if (!url.empty()) urls.push_back(std::move(url));
    }
}

const char* destination_or_null(const std::string& destination) {
    return destination.empty() ? nullptr : destination.c_str();
}

std::string limit_text(int limit) {
    if (limit < 0) return "unchanged";
    if (limit == 0) return "unlimited";
    return std::to_string(limit) + " KB/s";
}

// Shares and folders share their shape: a list of entries, some columns of each.
int list_entries(const Options& options, const char* text,
                 const std::vector<std::pair<const char*, const char*>>& columns,
                 const char* none) {
    if (options.json) {
        print_json(text);
        return kOk;
    }
    const Doc doc = parse_json(text);
    Table table;
    for (const auto& column : columns) table.header.emplace_back(column.first);
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_doc_get_root(doc.get()));
    while (yyjson_val* entry = yyjson_arr_iter_next(&iter)) {
        auto& row = table.rows.emplace_back();
        for (const auto& column : columns) row.push_back(text_member(entry, column.second));
    }
    std::cout << (table.rows.empty() ? std::string(none) + "\n" : render_table(table));
    return kOk;
}

}  // namespace

TerminalSize terminal_size() {
    winsize size{};
    if (isatty(STDOUT_FILENO) == 0 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

int list_tasks(const Options& options, const std::string& status) {
    Session session(options);
    const char* text =
        checked(status.empty() ? ds_list_tasks() : ds_list_tasks_filtered(status.c_str()));
    if (options.json) {
        print_json(text);
        return kOk;
    }
    const Doc doc = parse_json(text);
    const auto tasks = read_tasks(yyjson_doc_get_root(doc.get()));
    if (tasks.empty()) {
        std::cout << "No tasks.\n";
    } else {
        std::cout << render_task_table(tasks, terminal_size().columns);
    }
    return kOk;
}

int show_task(const Options& options, const std::string& id) {
    Session session(options);
    const char* text = checked(ds_get_task(id.c_str()));
    if (options.json) {
        print_json(text);
        return kOk;
    }
    const Doc doc = parse_json(text);
    std::cout << render_pairs(task_details(read_task(yyjson_doc_get_root(doc.get()))));
    return kOk;
}

int act_on_tasks(const Options& options, Action action, const std::vector<std::string>& ids) {
    struct Kind {
        const char* done;
        int (*run)(const char* ids);
    };
    static constexpr Kind kKinds[] = {
        {"Paused", ds_pause},
        {"Resumed", ds_resume},
        {"Deleted", [](const char* ids) { return ds_delete(ids, 0); }},
        {"Deleted", [](const char* ids) { return ds_delete(ids, 1); }},
    };
    const Kind& kind = kKinds[static_cast<int>(action)];
    Session session(options);
    check_status(kind.run(join(ids, ",").c_str()));
    if (options.json) {
        print_ok();
    } else {
        std::cout << kind.done << ' ' << join(ids, ", ") << '\n';
    }
    return kOk;
}

int act_on_all(const Options& options, BulkAction action) {
    struct Kind {
        const char* done;
        const char* none;
        int (*run)();
    };
    static constexpr Kind kKinds[] = {
        {"Paused", "No task to pause.", ds_pause_all},
        {"Resumed", "No task to resume.", ds_resume_all},
        {"Cleared", "No completed task to clear.", ds_delete_completed},
    };
    const Kind& kind = kKinds[static_cast<int>(action)];
    Session session(options);
    const int count = checked_count(kind.run());
    if (options.json) {
        print_count("count", count);
    } else if (count == 0) {
        std::cout << kind.none << '\n';
    } else {
        std::cout << kind.done << ' ' << plural(count, "task", "tasks") << ".\n";
    }
    return kOk;
}

int add_urls(const Options& options, std::vector<std::string> urls, const std::string& file,
             const std::string& destination) {
    if (!file.empty()) append_url_lines(urls, file);
    if (urls.empty()) throw UsageError("no URL given");
    Session session(options);
    int added = 0;
    for (const auto& url : urls) {
        if (ds_add_url(url.c_str(), destination_or_null(destination)) == 0) {
            ++added;
            if (!options.json) std::cout << "Added " << url << '\n';
        } else {
            std::cerr << "synods: " << url << ": " << ds_last_error() << '\n';
        }
    }
    if (options.json) print_count("added", added);
    return added == static_cast<int>(urls.size()) ? kOk : kFailed;
}

int add_torrent(const Options& options, const std::string& file, const std::string& destination) {
    Session session(options);
    check_status(ds_add_torrent(file.c_str(), destination_or_null(destination)));
    if (options.json) {
        print_ok();
    } else {
        std::cout << "Added torrent " << file << '\n';
    }
    return kOk;
}

int show_report(const Options& options, Report report) {
    static constexpr const char* (*kReports[])() = {ds_info, ds_stats, ds_get_config};
    Session session(options);
    const char* text = checked(kReports[static_cast<int>(report)]());
    if (options.json) {
        print_json(text);
        return kOk;
    }
    const Doc doc = parse_json(text);
    std::cout << render_pairs(flatten_for_people(yyjson_doc_get_root(doc.get())));
    return kOk;
}

int set_speed_limit(const Options& options, int download, int upload) {
    if (download < 0 && upload < 0) throw UsageError("give --down, --up or both");
    Session session(options);
    check_status(ds_set_speed_limit(download, upload));
    if (options.json) {
        print_ok();
    } else {
        std::cout << "BitTorrent limits: download " << limit_text(download) << ", upload "
                  << limit_text(upload) << '\n';
    }
    return kOk;
}

int get_destination(const Options& options) {
    Session session(options);
    const std::string destination = checked(ds_get_default_destination());
    if (options.json) {
        std::cout << "{\"default_destination\":" << json_string(destination) << "}\n";
    } else {
        std::cout << (destination.empty() ? "(none)" : destination) << '\n';
    }
    return kOk;
}

int set_destination(const Options& options, const std::string& destination) {
    Session session(options);
    check_status(ds_set_default_destination(destination.c_str()));
    if (options.json) {
        print_ok();
    } else {
        std::cout << "Default destination set to " << destination << '\n';
    }
    return kOk;
}

int list_shares(const Options& options) {
    Session session(options);
    return list_entries(options, checked(ds_list_shares()),
                        {{"NAME", "name"}, {"PATH", "path"}, {"DESCRIPTION", "desc"}},
                        "No shared folders.");
}

int list_folders(const Options& options, const std::string& path) {
    Session session(options);
    return list_entries(options, checked(ds_list_folders(path.c_str())),
                        {{"NAME", "name"}, {"PATH", "path"}}, "No folders.");
}

int ping(const Options& options) {
    Session session(options);
    if (ds_ping() != 1) {
        check_last_call();
        throw Failure("the NAS did not accept the session");
    }
    if (options.json) {
        print_ok();
    } else {
        std::cout << "Session accepted by " << options.host << ':' << options.port << '\n';
    }
    return kOk;
}

}  // namespace synods_cli
