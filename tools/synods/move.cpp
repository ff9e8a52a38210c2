// synods move: tasks to another folder, a line per task as pause prints them.
#include <synods.h>

#include "cli.h"
#include "entries.h"

namespace synods_cli {

int move_tasks(const Options& options, const std::vector<std::string>& ids,
               const std::string& match, const std::string& destination) {
    if (destination.empty()) throw UsageError("--dest needs a folder, e.g. video/tv");
    const TaskAction move{
        "Moved", [&](const char* id) { return ds_set_destination(id, destination.c_str()); },
        nullptr, "edit", "move"};
    return act_on_each(options, move, ids, match);
}

}  // namespace synods_cli
