// synods pause-all, resume-all and clear-completed, with how many tasks were candidates.
#include <synods.h>

#include <algorithm>
#include <iostream>

#include "cli.h"
#include "format.h"
#include "listing.h"
#include "task_view.h"

namespace synods_cli {

int act_on_all(const Options& options, BulkAction action) {
    struct Kind {
        const char* done;
        const char* none;
        int (*run)();
        bool (*candidate)(const TaskView&);
    };
    static constexpr Kind kKinds[] = {
        {"Paused", "No task to pause.", ds_pause_all, is_active},
        {"Resumed", "No task to resume.", ds_resume_all,
         [](const TaskView& t) { return t.status == "paused"; }},
        {"Cleared", "No completed task to clear.", ds_delete_completed,
         [](const TaskView& t) { return t.status == "finished" || t.status == "error"; }},
    };
    const Kind& kind = kKinds[static_cast<int>(action)];
    NasLogin login(options);
    // Counted beforehand, to say how many changed state before the NAS got to them.
    const Listing listing = fetch_tasks();  // its document holds what the tasks point into
    const auto& tasks = listing.tasks;
    const auto candidates = std::count_if(tasks.begin(), tasks.end(), kind.candidate);
    const int count = checked_count(kind.run());
    if (options.json) {
        std::cout << "{\"count\":" << count << ",\"candidates\":" << candidates << "}\n";
    } else {
        std::cout << bulk_summary(kind.done, kind.none, count, candidates) << '\n';
    }
    return kOk;
}

}  // namespace synods_cli
