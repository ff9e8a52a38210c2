// The task listing that several commands start from: the library's records, read.
#pragma once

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

// The tasks whose titles match `pattern` (every task when it is empty).
std::vector<TaskView> matching(std::vector<TaskView> tasks, const std::string& pattern);

// The library's records of the tasks, in their order, as one JSON array.
std::string records_json(const std::vector<TaskView>& tasks);

}  // namespace synods_cli
