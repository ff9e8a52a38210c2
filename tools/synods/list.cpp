// synods list: the tasks as a table, their ids, or the library's records as JSON.
#include <synods.h>

#include <algorithm>
#include <iostream>

#include "cli.h"
#include "entries.h"
#include "format.h"
#include "input.h"
#include "listing.h"
#include "task_view.h"
#include "terminal.h"

namespace synods_cli {

namespace {

void check_status_words(const std::string& status) {
    if (const auto word = unknown_status(status)) {
        // "all" is put in by hand because unknown_status accepts it although it is not one of
        // status_words().
        std::string valid = "all";
        for (const auto& w : status_words()) valid += ", " + w;
        throw UsageError("unknown status \"" + *word + "\" (valid: " + valid + ")");
    }
}

void check_sort_field(const std::string& field) {
    // An empty field means no sorting was asked for. The comparison is made in lower case, so
    // "Size" passes, and list_tasks lowers the word again before it sorts.
    if (field.empty() ||
        std::count(sort_fields().begin(), sort_fields().end(), lower_case(field)) > 0) {
        return;
    }
    std::string valid;
    for (const auto& f : sort_fields()) valid += (valid.empty() ? "" : ", ") + f;
    throw UsageError("unknown sort field \"" + field + "\" (valid: " + valid + ")");
}

}  // namespace

void check_task_query(const TaskQuery& query) {
    check_status_words(query.status);
    check_sort_field(query.sort);
}

int list_tasks(const Options& options, const TaskQuery& query) {
    // Checked before the login, so a mistyped word is reported without reaching the NAS.
    check_task_query(query);
    NasLogin login(options);
    // Title matching, sorting and printing ids need the tasks read. A status filter does not, as
    // the library applies it, so it can still take this direct way.
    if (options.json && query.match.empty() && query.sort.empty() && !query.ids_only) {
        // Unchanged, byte for byte.
        print_json(checked(query.status.empty() ? ds_list_tasks()
                                                : ds_list_tasks_filtered(query.status.c_str())));
        return kOk;
    }
    // The tasks' records point into listing.doc, so `listing` has to stay alive until the output
    // is written.
    Listing listing = fetch_tasks(query.status);
    std::vector<TaskView>& tasks = listing.tasks;
    keep_matching(tasks, query.match);
    order_tasks(tasks, lower_case(query.sort), query.reverse);
    if (query.ids_only) {
        std::string json;
        for (const auto& task : tasks) {
            if (options.json) {
                // The opening bracket comes with the first id and commas with the later ones: two
                // ids give ["a","b"]. With no tasks the text stays empty, which the line after the
                // loop turns into [].
                json += (json.empty() ? "[" : ",") + json_string(std::string(task.id));
            } else {
                std::cout << terminal_safe(task.id) << '\n';
            }
        }
        if (options.json) print_json(json.empty() ? "[]" : json + "]");
    } else if (options.json) {
        write_records_json(std::cout, tasks);
        std::cout << '\n';
    } else if (tasks.empty()) {
        std::cout << "No tasks.\n";
    } else {
        write_task_table(std::cout, tasks, terminal_size().columns);
    }
    return kOk;
}

}  // namespace synods_cli
