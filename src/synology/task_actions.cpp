// Pause, resume and delete by id, and the bulk actions that pick tasks by status.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "synology/core.h"

namespace synods {

namespace {

// How one action is named on the wire and in its failure messages.
struct TaskAction {
    const char* method;
    FailureTexts texts;
};

const TaskAction kPause{"pause",
                        {"HTTP pause failed: %s", "Failed to parse pause JSON response: %s"}};
const TaskAction kResume{"resume",
                         {"HTTP resume failed: %s", "Failed to parse resume JSON response: %s"}};
const TaskAction kDelete{"delete",
                         {"HTTP delete failed: %s", "Failed to parse delete JSON response: %s"}};

constexpr const char kForceComplete[] = "force_complete=true";
constexpr const char kKeepIncomplete[] = "force_complete=false";

// A comma inside the id value travels as %2C.
constexpr std::size_t kEncodedComma = 3;

std::string action_path(const char* method, const std::string& encoded_ids, const char* extra) {
    return strformat(
        "/webapi/DownloadStation/task.cgi?api=SYNO.DownloadStation.Task&version=1&method=%s"
        "&id=%s%s%s&_sid=%s",
        method, encoded_ids.c_str(), extra ? "&" : "", extra ? extra : "", g_sid);
}

// The request's own failure, else the first task that failed; later ones are
// not reported.
int read_action_reply(const char* method, yyjson_val* root) {
    int code = 0;
    if (!envelope_ok(root, &code)) {
        set_error("%s failed (code %d: %s)", method, code, syno_error_str(code));
        return code != 0 ? code : -1;
    }
    yyjson_val* data = yyjson_obj_get(root, "data");
    if (!yyjson_is_arr(data)) return 0;
    std::size_t i, n;
    yyjson_val* task;
    yyjson_arr_foreach(data, i, n, task) {
        yyjson_val* error = member(task, "error");
        if (!yyjson_is_int(error) || yyjson_get_uint(error) == 0) continue;
        code = low32(error);
        const char* id = string_member(task, "id");
        set_error("Task %s %s failed (code %d: %s)", id ? id : "", method, code,
                  syno_error_str(code));
        // A code whose low 32 bits are 0 is still a failure.
        return code != 0 ? code : -1;
    }
    return 0;
}

int perform_task_action(const TaskAction& action, const char* ids, const char* extra) {
    if (!begin_session_call()) return -1;
    if (!ids || !*ids) {
        set_error("Task IDs cannot be empty");
        return -1;
    }
    // The host chose the list, so one that does not fit a GET is refused, not split.
    Exchange ex;
    ex.path = action_path(action.method, url_encode(ids), extra);
    Response resp;
    DocPtr doc;
    if (!exchange(ex, action.texts, action.method, resp, doc)) return -1;
    return read_action_reply(action.method, yyjson_doc_get_root(doc.get()));
}

// ---------------------------------------------------------------------------
// Status predicates; a task without a text status matches none of them.

int is_pausable(const char* status) {
    return status && strcasecmp(status, "paused") != 0 && strcasecmp(status, "finished") != 0 &&
                   strcasecmp(status, "error") != 0
               ? 1
               : 0;
}

int is_resumable(const char* status) {
    return status && strcasecmp(status, "paused") == 0 ? 1 : 0;
}

int is_completed_or_error(const char* status) {
    return status && (strcasecmp(status, "finished") == 0 || strcasecmp(status, "error") == 0) ? 1
                                                                                               : 0;
}

using StatusTest = int (*)(const char* status);

// Every listed task with a non-empty text id whose status passes the test, in
// the listing's order. A reply without a task array selects nothing.
int collect_task_ids(StatusTest predicate, std::vector<std::string>& out) {
    out.clear();
    if (!begin_session_call()) return -1;
    Exchange ex;
    ex.path = strformat(
        "/webapi/DownloadStation/task.cgi?api=SYNO.DownloadStation.Task&version=1&method=list"
        "&_sid=%s",
        g_sid);
    Response resp;
    DocPtr doc;
    if (!exchange(ex, {"HTTP list request failed: %s", "Failed to parse list JSON: %s"}, "list",
                  resp, doc)) {
        return -1;
    }
    yyjson_val* tasks = member(member(yyjson_doc_get_root(doc.get()), "data"), "tasks");
    if (!yyjson_is_arr(tasks)) return 0;
    std::size_t i, n;
    yyjson_val* task;
    yyjson_arr_foreach(tasks, i, n, task) {
        const char* id = string_member(task, "id");
        if (id && *id && predicate(string_member(task, "status"))) out.emplace_back(id);
    }
    return static_cast<int>(out.size());
}

std::size_t encoded_size(const std::string& id) {
    return url_encode(id.c_str()).size();
}

// Joins ids greedily into comma lists, each of whose action paths fits a GET.
// An id too long to fit even alone fails the call before anything is sent.
bool pack_batches(const TaskAction& action, const char* extra, const std::vector<std::string>& ids,
                  std::vector<std::string>& batches) {
    const std::size_t fixed = action_path(action.method, "", extra).size();
    std::size_t path = 0;
    for (const std::string& id : ids) {
        const std::size_t need = encoded_size(id);
        if (fixed + need > kMaxGetPath) {
            set_error("Task id too long for a %s request (path of %zu bytes, limit %zu)",
                      action.method, fixed + need, kMaxGetPath);
            return false;
        }
        if (!batches.empty() && path + kEncodedComma + need <= kMaxGetPath) {
            batches.back().append(",").append(id);
            path += kEncodedComma + need;
        } else {
            batches.push_back(id);
            path = fixed + need;
        }
    }
    return true;
}

struct BulkAction {
    StatusTest selects;
    const TaskAction* action;
    const char* extra;
};

const BulkAction kPauseAll{is_pausable, &kPause, nullptr};
const BulkAction kResumeAll{is_resumable, &kResume, nullptr};
const BulkAction kDeleteCompleted{is_completed_or_error, &kDelete, kKeepIncomplete};

// Stops at the first failing request; the tasks of the requests before it
// stay acted on.
int run_bulk(const BulkAction& bulk) {
    std::vector<std::string> ids;
    if (collect_task_ids(bulk.selects, ids) < 0) return -1;
    std::vector<std::string> batches;
    if (!pack_batches(*bulk.action, bulk.extra, ids, batches)) return -1;
    for (const std::string& batch : batches) {
        if (perform_task_action(*bulk.action, batch.c_str(), bulk.extra) != 0) return -1;
    }
    return static_cast<int>(ids.size());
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

SYNODS_API int ds_pause_all(void) {
    return guarded(-1, [] { return run_bulk(kPauseAll); });
}

SYNODS_API int ds_resume_all(void) {
    return guarded(-1, [] { return run_bulk(kResumeAll); });
}

SYNODS_API int ds_delete_completed(void) {
    return guarded(-1, [] { return run_bulk(kDeleteCompleted); });
}
