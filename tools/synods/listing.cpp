#include "listing.h"

#include <synods.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "cli.h"
#include "input.h"

namespace synods_cli {

Listing fetch_tasks(const std::string& status) {
    const char* text =
        checked(status.empty() ? ds_list_tasks() : ds_list_tasks_filtered(status.c_str()));
    Listing listing{parse_json(text), {}};
    listing.tasks = read_tasks(yyjson_doc_get_root(listing.doc.get()));
    return listing;
}

std::vector<TaskView> matching(std::vector<TaskView> tasks, const std::string& pattern) {
    if (pattern.empty()) return tasks;
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                               [&](const TaskView& t) { return !title_matches(pattern, t.title); }),
                tasks.end());
    return tasks;
}

std::string records_json(const std::vector<TaskView>& tasks) {
    std::unique_ptr<yyjson_mut_doc, decltype(&yyjson_mut_doc_free)> doc(yyjson_mut_doc_new(nullptr),
                                                                        yyjson_mut_doc_free);
    if (!doc) throw std::bad_alloc();
    yyjson_mut_val* array = yyjson_mut_arr(doc.get());
    yyjson_mut_doc_set_root(doc.get(), array);
    for (const auto& task : tasks) {
        yyjson_mut_arr_append(array, yyjson_val_mut_copy(doc.get(), task.record));
    }
    std::unique_ptr<char, decltype(&std::free)> text(yyjson_mut_write(doc.get(), 0, nullptr),
                                                     std::free);
    if (!text) throw std::bad_alloc();
    return text.get();
}

}  // namespace synods_cli
