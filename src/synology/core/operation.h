// One shape for every NAS operation: the API row and method it sends, the
// words of its failure messages, how a refusal reads, and the least timeout;
// the opening step every export takes; and the requests most operations are
// made of (the reply's data passed through, or its outcome alone).
#pragma once

#include <string>

#include "synology/core/core.h"
#include "synology/dsm_api.h"

namespace synods {

// A refusal reads "<before><subject><after> (code %d: <code text>)", the
// subject being what the call acted on ("Task " + id + " not found"), or
// nothing. A null `before`: the caller words the refusal itself.
struct Refusal {
    const char* before;
    const char* after = "";
};

struct Operation {
    const DsmApi* api;
    const char* method;
    Texts texts;
    Refusal refused;
    int least_timeout_sec = 0;  // the NAS works (fetches, parses) before it answers
    int version = 0;            // of the API; 0 is the row's
};

// The task listing, which adding and the bulk actions send too.
extern const Operation kListTasks;

// The opening step of an export that talks to the NAS: a fresh error text
// and the current session, or null with "Not connected to NAS" (or the
// freed session's message).
SessionPtr open_operation();
// The same, and then the main argument: null with `empty_message` (kind
// argument) when it is NULL or "".
SessionPtr open_operation(const char* argument, const char* empty_message);

// The operation's path without the session id: its API's method path, then
// params ("&name=value...").
std::string operation_path(const Operation& op, const std::string& params = std::string());

// The refusal's words for a call on subject.
std::string refusal(const Operation& op, const char* subject = "");

// Sends the operation with the call make builds (again for a renewed
// session), at least op's timeout; as request_renewing().
int send_operation(const SessionValue& s, const Operation& op, const MakeCall& make, DocPtr& doc,
                   const char* subject = "");

// GETs the operation with params and the session id; as request_renewing().
int send_get(const SessionValue& s, const Operation& op, const std::string& params, DocPtr& doc,
             const char* subject = "");

// The reply's data written as compact JSON ("{}" when there is none), or
// "{}" with the failure.
const char* query_data(const SessionValue& s, const Operation& op, const std::string& params);

// As query_data(), for replies whose data is an object: any other data
// (null, a text, a number, a list) is "<parse>: data is not an object", kind
// protocol, and "{}".
const char* query_object(const SessionValue& s, const Operation& op, const std::string& params);

// 0, the NAS's refusal code, or -1.
int send_change(const SessionValue& s, const Operation& op, const std::string& params);

// A page of a list: offset 0 or more, limit 1 or more or -1 (all). Else
// false with "Invalid offset or limit".
bool valid_page(int offset, int limit);

}  // namespace synods
