// The task listing commands start from: fetched, filtered by title, written as JSON.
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
    // The tasks are read only once the document sits in the listing. Returning the listing moves
    // the pointer, not the document, so the records stay valid.
    Listing listing{parse_json(text), {}};
    listing.tasks = read_tasks(yyjson_doc_get_root(listing.doc.get()));
    return listing;
}

void keep_matching(std::vector<TaskView>& tasks, const std::string& pattern) {
    if (pattern.empty()) return;
    // remove_if keeps the order of the tasks that stay. The records of dropped tasks remain in the
    // document.
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                               [&](const TaskView& t) {
                                   return !title_matches(pattern, std::string(t.title));
                               }),
                tasks.end());
}

void write_records_json(std::ostream& out, const std::vector<TaskView>& tasks) {
    out << '[';
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // With no allocator given, yyjson allocates the text with malloc, so it must be released
        // with free. Each text is freed before the next is made; if one fails, the part already
        // written stays in `out`.
        std::unique_ptr<char, decltype(&std::free)> text(
            yyjson_val_write(tasks[i].record, 0, nullptr), std::free);
        if (!text) throw std::bad_alloc();
        out << (i > 0 ? "," : "") << text.get();
    }
    out << ']';
}

}  // namespace synods_cli
