// synods pause, resume and delete: tasks by id and by title, each with its own call and line.
#include <synods.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "cli.h"
#include "entries.h"
#include "format.h"
#include "listing.h"
#include "task_view.h"

namespace synods_cli {

namespace {

// "edit failed (...)" as "move failed (...)" for an action the API names otherwise.
std::string in_own_words(const TaskAction& action, const std::string& message) {
    if (action.api_word == nullptr) return message;
    const std::string api = std::string(action.api_word) + " ";
    return message.rfind(api, 0) == 0 ? action.word + (" " + message.substr(api.size())) : message;
}

// A task a command acts on: the ids given, then those of the tasks whose titles match, each
// once. A matched task whose state does not allow the action is skipped, as the bulk commands
// would skip it.
struct Chosen {
    std::string id;
    bool matched = false;
    std::string skipped;  // why, when skipped
};

std::vector<Chosen> chosen_tasks(const std::vector<std::string>& ids, const std::string& match,
                                 bool (*allows)(const TaskView&)) {
    std::vector<Chosen> chosen;
    std::set<std::string> seen;
    for (const auto& id : ids) {
        if (seen.insert(id).second) chosen.push_back({id, false, ""});
    }
    if (match.empty()) return chosen;
    Listing listing = fetch_tasks();
    keep_matching(listing.tasks, match);
    for (const auto& task : listing.tasks) {
        std::string id(task.id);
        if (!seen.insert(id).second) continue;
        const bool allowed = allows == nullptr || allows(task);
        chosen.push_back({std::move(id), true, allowed ? "" : std::string(task.status)});
    }
    return chosen;
}

}  // namespace

int act_on_tasks(const Options& options, Action action, const std::vector<std::string>& ids,
                 const std::string& match) {
    struct Kind {
        const char* done;
        int (*run)(const char* ids);
        bool (*allows)(const TaskView&);  // null: any state
    };
    static constexpr Kind kKinds[] = {
        {"Paused", ds_pause, is_active},
        {"Resumed", ds_resume, [](const TaskView& t) { return has_status(t, "paused"); }},
        {"Deleted", [](const char* id) { return ds_delete(id, 0); }, nullptr},
        {"Deleted", [](const char* id) { return ds_delete(id, 1); }, nullptr},
    };
    const Kind& kind = kKinds[static_cast<int>(action)];
    return act_on_each(options, {kind.done, kind.run, kind.allows}, ids, match);
}

int act_on_each(const Options& options, const TaskAction& kind, const std::vector<std::string>& ids,
                const std::string& match) {
    constexpr int kInvalidAction = 405;  // the task's state no longer allows it
    if (ids.empty() && match.empty()) throw UsageError("give task ids, --match or both");
    if (std::count(ids.begin(), ids.end(), "") > 0) throw UsageError("a task id is empty");
    NasLogin login(options);
    const std::vector<Chosen> chosen = chosen_tasks(ids, match, kind.allows);
    if (chosen.empty()) {
        if (options.json) {
            print_json("[]");
        } else {
            std::cout << "No task's title matches \"" << terminal_safe(match) << "\".\n";
        }
        return kOk;
    }
    // One call per id, so that each gets its own answer.
    int exit_code = kOk;
    std::string json;
    for (const auto& task : chosen) {
        std::string skipped = task.skipped;
        Result result;
        if (skipped.empty()) {
            result = Result::of_last_call(kind.run(task.id.c_str()) == 0);
            // Matched in one state and acted on in another: it changed meanwhile.
            if (!result.ok && task.matched && result.code == kInvalidAction) {
                skipped = "had changed";
                result = Result{};
            }
        }
        if (!result.ok && exit_code == kOk) exit_code = exit_code_of_last_call();
        if (options.json) {
            json += std::string(json.empty() ? "[" : ",") + "{\"id\":" + json_string(task.id) +
                    "," + result_json(result) +
                    ",\"skipped\":" + (skipped.empty() ? "null" : json_string(skipped)) + "}";
        } else if (!skipped.empty()) {
            std::cout << "Skipped " << terminal_safe(task.id) << " (" << terminal_safe(skipped)
                      << ")\n";
        } else if (result.ok) {
            std::cout << kind.done << ' ' << terminal_safe(task.id) << '\n';
        } else {
            print_entry_failure(task.id, in_own_words(kind, without_entry(result.error, task.id)));
        }
    }
    if (options.json) print_json(json + "]");
    return exit_code;
}

}  // namespace synods_cli
