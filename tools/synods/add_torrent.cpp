// synods add-torrent: a torrent file uploaded, and the new task's id found in the listing.
#include <synods.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#include "cli.h"
#include "entries.h"
#include "format.h"
#include "listing.h"
#include "task_view.h"

namespace synods_cli {

namespace {

const char* destination_or_null(const std::string& destination) {
    return destination.empty() ? nullptr : destination.c_str();
}

std::string json_nullable(const std::string& text) {
    return text.empty() ? "null" : json_string(text);
}

// The ids of the tasks of a listing, to tell the new ones after an add.
std::set<std::string> ids_of(const std::vector<TaskView>& tasks) {
    std::set<std::string> ids;
    for (const auto& task : tasks) ids.emplace(task.id);
    return ids;
}

// Among the tasks not in `before` and not taken yet that `fits`, the oldest (for entries
// added one after the other, in their order) or the newest; "" when none.
enum class Pick { oldest, newest };
template <typename Fits>
std::string new_task_id(const std::vector<TaskView>& after, const std::set<std::string>& before,
                        std::set<std::string>& taken, Pick pick, Fits fits) {
    const TaskView* chosen = nullptr;
    for (const auto& task : after) {
        const std::string id(task.id);
        if (before.count(id) > 0 || taken.count(id) > 0 || !fits(task)) continue;
        const bool better =
            chosen == nullptr || (pick == Pick::oldest ? task.create_time < chosen->create_time
                                                       : task.create_time >= chosen->create_time);
        if (better) chosen = &task;
    }
    if (chosen == nullptr) return "";
    taken.emplace(chosen->id);
    return std::string(chosen->id);
}

// The ids of the tasks now, or nothing when the listing failed (its message kept).
std::optional<Listing> listing_or_reason(std::string& reason) {
    try {
        return fetch_tasks();
    } catch (const Failure& e) {
        reason = e.what();
        return std::nullopt;
    }
}

}  // namespace

int add_torrent(const Options& options, const std::string& file, const std::string& destination) {
    constexpr std::uintmax_t kLargestTorrent = 20u * 1024 * 1024;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > kLargestTorrent) {
        throw Failure(file + " is " + human_size(static_cast<std::int64_t>(size)) +
                          ": a torrent file may be 20 MiB at most",
                      kRefusedInput);
    }
    NasLogin login(options);
    std::string unread;
    const std::optional<Listing> before_listing = listing_or_reason(unread);
    const std::set<std::string> before =
        before_listing ? ids_of(before_listing->tasks) : std::set<std::string>();
    check_status(ds_add_torrent(file.c_str(), destination_or_null(destination)));
    // The newest new BitTorrent task: the upload's reply does not name it.
    std::optional<Listing> after;
    if (before_listing) after = listing_or_reason(unread);
    std::set<std::string> taken;
    const std::string id = after ? new_task_id(after->tasks, before, taken, Pick::newest,
                                               [](const TaskView& t) { return t.type == "bt"; })
                                 : "";
    if (options.json) {
        std::cout << "{\"ok\":true,\"id\":" << json_nullable(id)
                  << (after ? "" : ",\"id_error\":" + json_string(unread)) << "}\n";
    } else if (!after) {
        std::cout << "Added torrent " << terminal_safe(file)
                  << "; its id could not be read: " << terminal_safe(unread) << '\n';
    } else {
        std::cout << "Added torrent " << terminal_safe(file)
                  << (id.empty() ? "" : " as " + terminal_safe(id)) << '\n';
    }
    return kOk;
}

}  // namespace synods_cli
