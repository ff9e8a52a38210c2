// The one operation shape: its opening step, its paths and refusals, and the
// requests whose result is the reply's data or its outcome.
#include "synology/core/operation.h"

#include <algorithm>

namespace synods {

namespace {

// Runs an operation from its table entry: the path comes from the API row, the refusal words from
// the entry, and the reply from request_renewing. GETs pass through send_get into send_operation;
// query adds the reading of "data" for query_data and query_object, while send_change keeps only
// the status. Callers open with open_operation and go on only if it gives a session.
const char* query(const SessionValue& s, const Operation& op, const std::string& params,
                  bool objects_only) {
    DocPtr doc;
    if (send_get(s, op, params, doc) != 0) return kEmptyObject;
    yyjson_val* data = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "data");
    // A missing "data" passes and ends as "{}", but a JSON null is a value of its own and is
    // refused here.
    if (objects_only && data && !yyjson_is_obj(data)) {
        set_error(Kind::Protocol, "%s: data is not an object", op.texts.parse);
        return kEmptyObject;
    }
    return write_result(data, kEmptyObject);
}

}  // namespace

SessionPtr open_operation() {
    return begin_session_call();
}

SessionPtr open_operation(const char* argument, const char* empty_message) {
    SessionPtr s = begin_session_call();
    // The argument is checked only once there is a session, so a missing session is reported ahead
    // of an empty argument.
    if (s && (!argument || !*argument)) {
        set_error(Kind::Argument, "%s", empty_message);
        return nullptr;
    }
    return s;
}

std::string operation_path(const Operation& op, const std::string& params) {
    return method_path(*op.api, op.method, op.version) + params;
}

std::string refusal(const Operation& op, const char* subject) {
    return std::string(op.refused.before) + subject + op.refused.after;
}

int send_operation(const SessionValue& s, const Operation& op, const MakeCall& make, DocPtr& doc,
                   const char* subject) {
    const std::string refused = refusal(op, subject);
    const auto make_call = [&](const SessionValue& now) {
        // Built from the session passed in, not from s, because a renewed session has a new id
        // that the repeated call must carry.
        Call call = make(now);
        // Raises, never lowers: a call with 30 and a least timeout of 60 is sent with 60.
        call.timeout_sec = std::max(call.timeout_sec, op.least_timeout_sec);
        return call;
    };
    return request_renewing(s, make_call, op.texts, refused.c_str(), doc);
}

int send_get(const SessionValue& s, const Operation& op, const std::string& params, DocPtr& doc,
             const char* subject) {
    return send_operation(s, op, get_with_sid(operation_path(op, params)), doc, subject);
}

const char* query_data(const SessionValue& s, const Operation& op, const std::string& params) {
    return query(s, op, params, false);
}

const char* query_object(const SessionValue& s, const Operation& op, const std::string& params) {
    return query(s, op, params, true);
}

int send_change(const SessionValue& s, const Operation& op, const std::string& params) {
    DocPtr doc;
    return send_get(s, op, params, doc);
}

bool valid_page(int offset, int limit) {
    // A limit of -1 asks for all entries; 0 and -2 are refused.
    if (offset >= 0 && (limit >= 1 || limit == -1)) return true;
    set_error(Kind::Argument, "Invalid offset or limit");
    return false;
}

}  // namespace synods
