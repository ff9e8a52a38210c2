// The task listing that several commands start from: the library's records, read.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "json_read.h"
#include "task_view.h"

namespace synods_cli {

struct Listing {
    Doc doc;  // owns what the tasks' records point into
    std::vector<TaskView> tasks;
};

// Every task, or those in the states of `status` (the library's filter words).
Listing fetch_tasks(const std::string& status = "");

// Keeps the tasks whose titles match `pattern` (every task when it is empty), in place.
void keep_matching(std::vector<TaskView>& tasks, const std::string& pattern);

// Writes the library's records of the tasks, in their order, as one JSON array, a record at
// a time.
void write_records_json(std::ostream& out, const std::vector<TaskView>& tasks);

}  // namespace synods_cli
