// synods show: tasks in full, with their files, trackers and peers, one after the other.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "details_view.h"
#include "entries.h"
#include "json_read.h"
#include "terminal.h"

namespace synods_cli {

// One id: its page, or with --json the library's text unchanged. Several: each page in
// turn, parted by a blank line (with --json one array of the texts); a task that fails is
// said on stderr and the others are still shown, the exit code that of the first failure.
int show_tasks(const Options& options, const std::vector<std::string>& ids) {
    NasLogin login(options);
    if (ids.size() == 1) {
        return print_result(
            options, checked(ds_task_details(ids[0].c_str())),
            [](yyjson_val* root) { return render_task_in_full(root, terminal_size().columns); });
    }
    int exit_code = kOk;
    std::string json;
    bool first = true;
    for (const std::string& id : ids) {
        const char* text = ds_task_details(id.c_str());
        if (*ds_last_error() != '\0') {
            print_entry_failure(id, ds_last_error());
            if (exit_code == kOk) exit_code = exit_code_of_last_call();
            continue;
        }
        if (options.json) {
            json += (json.empty() ? "[" : ",") + std::string(text);
            continue;
        }
        const Doc doc = parse_json(text);
        std::cout << (first ? "" : "\n")
                  << render_task_in_full(yyjson_doc_get_root(doc.get()), terminal_size().columns)
                  << std::flush;
        first = false;
    }
    if (options.json) std::cout << (json.empty() ? "[" : json) << "]\n";
    return exit_code;
}

}  // namespace synods_cli
