// Pause, resume and delete by id, and the bulk actions that pick tasks by status.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "synology/core/operation.h"

namespace synods {

namespace {

const Operation kPause{&dsm::kTask,
                       "pause",
                       {"pause", "HTTP pause failed", "Failed to parse pause JSON response"},
                       {"pause failed"}};
const Operation kResume{&dsm::kTask,
                        "resume",
                        {"resume", "HTTP resume failed", "Failed to parse resume JSON response"},
                        {"resume failed"}};
const Operation kDelete{&dsm::kTask,
                        "delete",
                        {"delete", "HTTP delete failed", "Failed to parse delete JSON response"},
                        {"delete failed"}};
// Moving tasks came with the task API's version 2.
const Operation kEdit{
    &dsm::kTask,     "edit", {"edit", "HTTP edit failed", "Failed to parse edit JSON response"},
    {"edit failed"}, 0,      2};

constexpr const char kForceComplete[] = "force_complete=true";
constexpr const char kKeepIncomplete[] = "force_complete=false";

// A comma inside the id value travels as %2C.
constexpr std::size_t kEncodedComma = 3;

// The action's path without the session id.
std::string action_path(const Operation& action, const std::string& encoded_ids,
                        const char* extra) {
    return operation_path(
        action, strformat("&id=%s%s%s", encoded_ids.c_str(), extra ? "&" : "", extra ? extra : ""));
}

// What the NAS said of each task of an accepted request.
struct TaskOutcome {
    int code = 0;  // of the first task that failed for a reason other than `skip`
    int skipped = 0;
};

// The ids one request of a bulk action sent (an id the listing named twice,
// twice); each is skipped once at most, however often the reply names it.
using SentIds = std::unordered_multiset<std::string>;

// Gone, or no longer in a state for the action: it changed since the listing.
bool changed_since_listing(int code) {
    return code == 404 || code == 405;
}

// A task's "error" member as a code: 0 when the task did not fail (no
// member, or the integer 0), its code when it is a positive int, and -1
// when it failed with something no code can be read from.
int task_error_code(yyjson_val* error) {
    if (!error || (yyjson_is_int(error) && yyjson_get_uint(error) == 0)) return 0;
    if (yyjson_is_uint(error) && yyjson_get_uint(error) <= static_cast<std::uint64_t>(INT_MAX))
        return static_cast<int>(yyjson_get_uint(error));
    return -1;
}

// The id a task of the reply names, whole; "" when it names none.
std::string reply_id(yyjson_val* task) {
    yyjson_val* id = member(task, "id");
    return yyjson_is_str(id) ? std::string(yyjson_get_str(id), yyjson_get_len(id)) : std::string();
}

// The tasks of the reply's data that failed: the first failure whose code is
// not skippable is stored and ends the reading; later ones are not reported.
// With `sent` (a bulk action), a task that changed is skipped: counted when
// it is one that was sent, ignored when the reply names one never sent.
TaskOutcome read_task_errors(const char* method, yyjson_val* root, SentIds* sent) {
    TaskOutcome outcome;
    yyjson_val* data = yyjson_obj_get(root, "data");
    if (!yyjson_is_arr(data)) return outcome;
    std::size_t i, n;
    yyjson_val* task;
    yyjson_arr_foreach(data, i, n, task) {
        const int code = task_error_code(member(task, "error"));
        if (code == 0) continue;
        const std::string id = reply_id(task);
        if (sent && changed_since_listing(code)) {
            outcome.skipped += static_cast<int>(sent->erase(id));
            continue;
        }
        if (code > 0) {
            set_nas_error(code, "Task %s %s failed (code %d: %s)", id.c_str(), method, code,
                          syno_error_str(code));
        } else {
            // A negative code, one beyond an int, or no integer at all: the
            // task failed, but the NAS said with what in no form it has.
            set_error(Kind::Protocol, "Task %s %s failed (error is no status code)", id.c_str(),
                      method);
        }
        outcome.code = code;
        return outcome;
    }
    return outcome;
}

// Sends one action request; 0, a code, or -1 as ds_pause() returns them.
int send_action(const SessionValue& s, const Operation& action, const std::string& encoded_ids,
                const char* extra, SentIds* sent, int* skipped) {
    DocPtr doc;
    const int rc =
        send_operation(s, action, get_with_sid(action_path(action, encoded_ids, extra)), doc);
    if (rc != 0) return rc;
    const TaskOutcome outcome =
        read_task_errors(action.method, yyjson_doc_get_root(doc.get()), sent);
    if (skipped) *skipped += outcome.skipped;
    return outcome.code;
}

constexpr const char kNoIds[] = "Task IDs cannot be empty";

int perform_task_action(const Operation& action, const char* ids, const char* extra) {
    SessionPtr s = open_operation(ids, kNoIds);
    if (!s) return -1;
    // The host chose the list, so one that does not fit a GET is refused, not split.
    return send_action(*s, action, url_encode(ids), extra, nullptr, nullptr);
}

// A destination is settled as for adding, except that nothing is left to
// fall back on: moving tasks to the default folder is not what was asked.
int set_destination(const char* ids, const char* destination) {
    SessionPtr s = open_operation(ids, kNoIds);
    if (!s) return -1;
    const char* folder = without_leading_separators(destination);
    if (!folder || !*folder) {
        set_error(Kind::Argument, "Destination cannot be empty");
        return -1;
    }
    const std::string extra = "destination=" + url_encode(folder);
    return send_action(*s, kEdit, url_encode(ids), extra.c_str(), nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Status predicates; a task without a text status matches none of them.

bool is_pausable(const char* status) {
    return status && strcasecmp(status, "paused") != 0 && strcasecmp(status, "finished") != 0 &&
           strcasecmp(status, "error") != 0;
}

bool is_resumable(const char* status) {
    return status && strcasecmp(status, "paused") == 0;
}

bool is_completed_or_error(const char* status) {
    return status && (strcasecmp(status, "finished") == 0 || strcasecmp(status, "error") == 0);
}

using StatusTest = bool (*)(const char* status);

// The ids of a listing's tasks whose status passes a test, taken as the
// reply is read.
struct Selected {
    StatusTest predicate;
    std::vector<std::string>* ids;

    static void restart(void* self, std::size_t) { static_cast<Selected*>(self)->ids->clear(); }
    static void visit(void* self, yyjson_val* task) {
        const Selected& s = *static_cast<Selected*>(self);
        yyjson_val* id = member(task, "id");
        if (!yyjson_is_str(id) || yyjson_get_len(id) == 0) return;
        // An id holding a NUL cannot be sent whole, so it names no task.
        if (std::memchr(yyjson_get_str(id), 0, yyjson_get_len(id))) return;
        if (s.predicate(string_member(task, "status"))) s.ids->emplace_back(yyjson_get_str(id));
    }
};

// Every listed task with a non-empty text id whose status passes the test, in
// the listing's order. A reply without a task array selects nothing; a
// refused listing fails the call, so no refusal passes for "no tasks".
int collect_task_ids(const SessionValue& s, StatusTest predicate, std::vector<std::string>& out) {
    out.clear();
    Selected selected{predicate, &out};
    const TaskReader reader{Selected::visit, Selected::restart, &selected};
    const MakeCall make = listing_call(operation_path(kListTasks), reader);
    DocPtr doc;
    if (send_operation(s, kListTasks, make, doc) != 0) {
        out.clear();
        return -1;
    }
    return static_cast<int>(out.size());
}

// One request's ids: as sent, and as the reply names them.
struct Batch {
    std::string encoded;
    SentIds ids;
};

// Joins encoded ids greedily into comma lists, each of whose requests keeps
// both its request line and its whole head within what servers accept. An
// id too long to fit even alone fails the call before anything is sent.
bool pack_batches(const SessionValue& s, const Operation& action, const char* extra,
                  const std::vector<std::string>& ids, std::vector<Batch>& batches) {
    const std::string empty_path = with_sid(action_path(action, "", extra), s);
    const std::size_t fixed_path = empty_path.size();
    const std::size_t fixed_head = get_head_size(s, empty_path);
    // The head grows with the path byte for byte; the path limit is the
    // request line's, the head limit the whole head's.
    const std::size_t room = std::min(kMaxGetPath - std::min(kMaxGetPath, fixed_path),
                                      kMaxRequestHead - std::min(kMaxRequestHead, fixed_head));
    std::size_t used = 0;
    for (const std::string& id : ids) {
        std::string encoded = url_encode(id.c_str());
        if (encoded.size() > room) {
            set_error(Kind::Argument,
                      "Task id too long for a %s request (path of %zu bytes, limit %zu)",
                      action.method, fixed_path + encoded.size(), fixed_path + room);
            return false;
        }
        if (!batches.empty() && used + kEncodedComma + encoded.size() <= room) {
            batches.back().encoded.append("%2C").append(encoded);
            used += kEncodedComma + encoded.size();
        } else {
            used = encoded.size();
            batches.push_back(Batch{std::move(encoded), {}});
        }
        batches.back().ids.insert(id);
    }
    return true;
}

struct BulkAction {
    StatusTest selects;
    const Operation* action;
    const char* extra;
};

const BulkAction kPauseAll{is_pausable, &kPause, nullptr};
const BulkAction kResumeAll{is_resumable, &kResume, nullptr};
const BulkAction kDeleteCompleted{is_completed_or_error, &kDelete, kKeepIncomplete};

// Stops at the first failing request; the tasks of the requests before it
// stay acted on. Tasks that changed since the listing are skipped.
int run_bulk(const BulkAction& bulk) {
    SessionPtr s = open_operation();
    if (!s) return -1;
    std::vector<std::string> ids;
    if (collect_task_ids(*s, bulk.selects, ids) < 0) return -1;
    std::vector<Batch> batches;
    if (!pack_batches(*s, *bulk.action, bulk.extra, ids, batches)) return -1;
    int skipped = 0;
    for (Batch& batch : batches) {
        if (send_action(*s, *bulk.action, batch.encoded, bulk.extra, &batch.ids, &skipped) != 0)
            return -1;
    }
    return static_cast<int>(ids.size()) - skipped;
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_pause(const char* ids) {
    return guarded(-1, [&] { return perform_task_action(kPause, ids, nullptr); });
}

SYNODS_API int ds_resume(const char* ids) {
    return guarded(-1, [&] { return perform_task_action(kResume, ids, nullptr); });
}

SYNODS_API int ds_delete(const char* ids, int force_complete) {
    return guarded(-1, [&] {
        return perform_task_action(kDelete, ids, force_complete ? kForceComplete : kKeepIncomplete);
    });
}

SYNODS_API int ds_set_destination(const char* ids, const char* destination) {
    return guarded(-1, [&] { return set_destination(ids, destination); });
}

SYNODS_API int ds_pause_all(void) {
    return guarded(-1, [] { return run_bulk(kPauseAll); });
}

SYNODS_API int ds_resume_all(void) {
    return guarded(-1, [] { return run_bulk(kResumeAll); });
}

SYNODS_API int ds_delete_completed(void) {
    return guarded(-1, [] { return run_bulk(kDeleteCompleted); });
}
