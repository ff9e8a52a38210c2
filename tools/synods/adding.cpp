// Adding URLs by ds_create_task, which names the new task: for add, search --add and
// rss items --add alike.
#include <synods.h>

#include <iostream>

#include "entries.h"
#include "format.h"
#include "json_read.h"

namespace synods_cli {
namespace {

// Said when the NAS took the URL without saying which task it made (older firmware, whose
// listing did not show it): the task exists, so nobody should add it again.
constexpr const char* kIdUnknown = "the NAS did not name the new task";

}  // namespace

void Adder::add(const std::string& url, const std::string& destination, const std::string& label,
                const std::string& title) {
    const std::string id =
        ds_create_task(url.c_str(), destination.empty() ? nullptr : destination.c_str());
    const Result result = Result::of_last_call(*ds_last_error() == '\0');
    if (!result.ok && exit_code_ == kOk) exit_code_ = exit_code_of_last_call();
    if (json_) {
        array_ += std::string(array_.empty() ? "[" : ",") + "{\"url\":" + json_string(url) +
                  (title.empty() ? "" : ",\"title\":" + json_string(title)) +
                  ",\"id\":" + (id.empty() ? "null" : json_string(id)) + "," + result_json(result) +
                  (result.ok && id.empty() ? ",\"id_error\":" + json_string(kIdUnknown) : "") + "}";
    } else if (!result.ok) {
        print_entry_failure(label, result.error);
    } else if (id.empty()) {
        std::cout << "Added " << terminal_safe(label)
                  << "; its id could not be read: " << kIdUnknown << '\n';
    } else {
        std::cout << "Added " << terminal_safe(label) << " as " << terminal_safe(id) << '\n';
    }
}

void Adder::skip(const std::string& url, const std::string& label, const std::string& id) {
    if (json_) {
        array_ += std::string(array_.empty() ? "[" : ",") + "{\"url\":" + json_string(url) +
                  ",\"title\":" + json_string(label) + ",\"id\":" + json_string(id) + "," +
                  result_json(Result{}) + ",\"skipped\":\"already task\"}";
    } else {
        std::cout << "Skipped: already task " << terminal_safe(id) << " (" << terminal_safe(label)
                  << ")\n";
    }
}

int Adder::finish() {
    if (json_) std::cout << json() << '\n';
    return exit_code_;
}

}  // namespace synods_cli
