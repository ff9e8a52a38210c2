// Listing the download tasks, with an optional status filter, and looking one
// up by id: as its record, or in full with its files, trackers and peers.
#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "synology/core/operation.h"
#include "synology/tasks/task_keys.h"
#include "synology/tasks/task_writer.h"

namespace synods {

namespace {

constexpr std::size_t kMaxFilter = 255;
constexpr const char kSeparators[] = ",;| ";
constexpr const char kBlank[] = "\t\n\v\f\r";

// The status words a listing keeps. Each call splits its own copy, so
// filtered listings on many threads never share split state.
class StatusFilter {
  public:
    explicit StatusFilter(const char* filter) {
        if (!filter || !*filter || strcasecmp(filter, "all") == 0) return;
        active_ = true;
        text_.assign(filter, strnlen(filter, kMaxFilter));
        std::string_view rest(text_);
        while (!rest.empty()) {
            std::size_t start = rest.find_first_not_of(kSeparators);
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            std::size_t end = rest.find_first_of(kSeparators);
            add_word(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        }
    }
    // The words view text_, which must stay where it is.
    StatusFilter(const StatusFilter&) = delete;
    StatusFilter& operator=(const StatusFilter&) = delete;

    // A task without a text status passes only when there is no filter.
    // Without words every task passes, and no status need be looked up.
    bool active() const { return active_; }

    // A status is compared whole, a NUL in it included.
    bool selects(const FieldValue& status) const {
        if (!active_) return true;
        if (status.kind != FieldValue::Kind::Text) return false;
        for (std::string_view word : words_) {
            if (word.size() == status.len && strncasecmp(word.data(), status.str, status.len) == 0)
                return true;
        }
        return false;
    }

  private:
    void add_word(std::string_view word) {
        std::size_t first = word.find_first_not_of(kBlank);
        if (first == std::string_view::npos) return;  // blank only: no word
        word = word.substr(first, word.find_last_not_of(kBlank) - first + 1);
        words_.push_back(word);
    }

    bool active_ = false;
    std::string text_;
    std::vector<std::string_view> words_;
};

const Operation kGetTask{
    &dsm::kTask,
    "getinfo",
    {"get task", "HTTP get task request failed", "Failed to parse get task JSON"},
    {"Task ", " not found"}};

// A listing as it is written: each task of the reply as its record, at once.
struct Listing {
    const StatusFilter* wanted;
    http::Buffer& out;
    bool first = true;

    static void restart(void* self, std::size_t body_size) {
        Listing& l = *static_cast<Listing*>(self);
        l.out.truncate(0);
        // A record is about as long as the task it came from; room for the
        // whole text at once spares it a copy at each doubling.
        if (!l.out.reserve(body_size + body_size / 16 + 16 * 1024) || !l.out.append("[", 1))
            throw std::bad_alloc();
        l.first = true;
    }
    static void visit(void* self, yyjson_val* task) {
        // Only objects are tasks: anything else in the list is no record.
        if (yyjson_is_obj(task)) visit_fields(self, fields_of(task));
    }
    static void visit_fields(void* self, const TaskFields& task) {
        Listing& l = *static_cast<Listing*>(self);
        if (l.wanted->active() && !l.wanted->selects(task.top[kStatus])) return;
        // A task left out for lack of memory would pass a partial list off as whole.
        if (!l.first && !l.out.append(",", 1)) throw std::bad_alloc();
        append_record(l.out, record_of(task));
        l.first = false;
    }
};

// Written straight out as text as the reply is read: a listing is the one
// large result, and building a document of it first would double the work.
const char* list_tasks(const char* filter) {
    SessionPtr s = open_operation();
    if (!s) return kEmptyList;
    const StatusFilter wanted(filter);
    Listing listing{&wanted, result_builder()};
    const TaskReader reader{Listing::visit, Listing::restart, &listing, Listing::visit_fields};
    const std::string path = operation_path(kListTasks, "&additional=detail,transfer");
    const MakeCall make = listing_call(path, reader);
    DocPtr reply;
    if (send_operation(*s, kListTasks, make, reply) != 0) return kEmptyList;
    if (!listing.out.append("]", 1)) throw std::bad_alloc();
    return publish_result(listing.out);
}

// How a lookup writes the task it gets.
using AppendTask = void (*)(http::Buffer& out, yyjson_val* task);

constexpr const char kRecordMembers[] = "detail,transfer";
constexpr const char kDetailMembers[] = "detail,transfer,file,tracker,peer";

// The reply's record of the task asked for: the first object of the list
// whose id is task_id, byte for byte. The NAS is not trusted to have matched
// it: a stray reply left on a kept connection, or a NAS that answers with
// other tasks, would otherwise answer for another task.
struct Found {
    AppendTask append;
    std::string_view id;
    http::Buffer& out;
    bool any_object = false;
    bool found = false;

    static void restart(void* self, std::size_t) {
        Found& f = *static_cast<Found*>(self);
        f.out.truncate(0);
        f.any_object = f.found = false;
    }
    static void visit(void* self, yyjson_val* task) {
        Found& f = *static_cast<Found*>(self);
        if (!yyjson_is_obj(task)) return;
        f.any_object = true;
        if (f.found) return;
        yyjson_val* id = member(task, "id");
        if (!yyjson_is_str(id) || std::string_view(yyjson_get_str(id), yyjson_get_len(id)) != f.id)
            return;
        f.append(f.out, task);
        f.found = true;
    }
};

// additional names the members the NAS is asked for.
const char* look_up(const char* additional, AppendTask append, const char* task_id) {
    SessionPtr s = open_operation(task_id, "Task ID cannot be empty");
    if (!s) return kEmptyObject;
    const std::string path = operation_path(
        kGetTask, strformat("&id=%s&additional=%s", url_encode(task_id).c_str(), additional));
    Found found{append, task_id, result_builder()};
    const TaskReader reader{Found::visit, Found::restart, &found};
    const MakeCall make = listing_call(path, reader);
    DocPtr reply;
    if (send_operation(*s, kGetTask, make, reply, task_id) != 0) return kEmptyObject;
    if (!found.any_object) {
        set_error(Kind::Protocol, "Task %s not found in tasks array", task_id);
        return kEmptyObject;
    }
    if (!found.found) {
        set_error(Kind::Protocol, "Task %s not found (code 0: Synology error)", task_id);
        return kEmptyObject;
    }
    return publish_result(found.out);
}

}  // namespace

const Operation kListTasks{&dsm::kTask,
                           "list",
                           {"list", "HTTP list request failed", "Failed to parse list JSON"},
                           {"List tasks failed"}};

}  // namespace synods

using namespace synods;

SYNODS_API const char* ds_list_tasks(void) {
    return guarded(kEmptyList, [] { return list_tasks(nullptr); });
}

SYNODS_API const char* ds_list_tasks_filtered(const char* filter) {
    return guarded(kEmptyList, [&] { return list_tasks(filter); });
}

SYNODS_API const char* ds_get_task(const char* task_id) {
    return guarded(kEmptyObject,
                   [&] { return look_up(kRecordMembers, append_flattened_task, task_id); });
}

SYNODS_API const char* ds_task_details(const char* task_id) {
    return guarded(kEmptyObject,
                   [&] { return look_up(kDetailMembers, append_task_details, task_id); });
}
