// The one request path: a call of an operation sent on a session, its reply
// read and its envelope checked, with the operation's messages on failure.
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <functional>
#include <string>

#include "synology/core/json_util.h"
#include "synology/core/session_store.h"
#include "synology/core/status_codes.h"
#include "synology/tasks/task_stream.h"

namespace synods {

// Servers refuse request lines over 8 KiB (414), so the longest GET path is
// what fits one with "GET " and " HTTP/1.1\r\n"; longer ones are refused
// before sending.
constexpr std::size_t kMaxRequestLine = 8192;
constexpr std::size_t kMaxGetPath =
    kMaxRequestLine - (sizeof "GET " - 1) - (sizeof " HTTP/1.1\r\n" - 1);
// Some servers limit the whole request head to the same 8 KiB (431).
constexpr std::size_t kMaxRequestHead = 8192;

// An operation's words in its failure messages. The transport and parse
// messages read "<transport>: <the transport's message>" and "<parse>: <the
// body, or empty>"; a refusal reads "<refused> (code %d: <code text>)".
struct Texts {
    const char* what;       // names the request when its path is refused: "info"
    const char* transport;  // "HTTP info request failed"
    const char* parse;      // "Failed to parse info JSON"
    const char* (*code_text)(int) = syno_error_str;
    const char* empty_body = nullptr;  // replaces the parse message for an empty body
    bool parse_shows_body = true;      // false: the parse message is all there is
};

// Takes the elements of a reply's data.tasks one by one as the reply is
// read (a listing's or a lookup's), so that no document of the whole reply
// is built: the call's doc then holds the rest of the reply, with the task
// list as []. restart() comes before each reply of the call is read, with
// the body's size, so a reply sent once more starts from nothing.
struct TaskReader {
    TaskStream::Visit visit;
    void (*restart)(void* context, std::size_t body_size);
    void* context;
    // Takes a plain task's fields in place of its element, when not null.
    TaskStream::VisitFields visit_fields = nullptr;
};

// One request of an operation.
struct Call {
    const char* method = "GET";
    std::string path;
    const char* content_type = nullptr;
    const std::string* body = nullptr;
    int timeout_sec = 0;       // at least this long a wait (the NAS works before it answers)
    int fixed_timeout = 0;     // exactly this long, whatever the session says
    bool fixed_whole = false;  // the fixed timeout bounds the whole exchange too
    bool with_cookie = true;   // false for the login, which has no session yet
    bool adds_tasks = false;   // sent once, on a connection of its own (http::Request::once)
    const TaskReader* tasks = nullptr;  // a listing's reader of its tasks
};

// Reply envelope: true when "success" is boolean true; otherwise *code is the
// integer error.code (0 when there is none).
bool envelope_ok(yyjson_val* root, int* code);
// A NAS's envelope: an object with a boolean "success". Anything else is not
// the NAS's answer, whatever it holds.
bool is_envelope(yyjson_val* root);

// Sends the call on exactly this session (never a renewal of it), reads the
// reply and its envelope. Returns 0 with doc holding an accepted reply. A
// refusal returns its code (or -1 when it has none) with "<refused> (code %d:
// %s)" stored (kind NAS, or protocol for a reply that is no envelope), doc
// holding it; every other failure returns -1 with its message. refused may
// be null: the caller words the refusal itself.
int request_on_session(const SessionValue& session, const Call& call, const Texts& texts,
                       const char* refused, DocPtr& doc);

// Makes an operation's request for a session; called again for a renewed one.
using MakeCall = std::function<Call(const SessionValue&)>;

// The call of a listing whose tasks reader reads one by one as the reply
// comes; path is without the session id. reader must outlive the call.
MakeCall listing_call(std::string path, const TaskReader& reader);

// Most requests are a GET whose last parameter is the session id: path and
// "&_sid=<sid>".
std::string with_sid(const std::string& path, const SessionValue& session);
MakeCall get_with_sid(std::string path);

// As above, for an operation on the session that may go on on a renewal of
// it: its call is made on the newest renewal of the session, and when the
// NAS answers that the session ended (106, 107, 119) and auto relogin is on,
// the library logs in again and sends the call once more on the new session.
// A failed login adds "; login again failed (code %d: %s)" to the
// operation's message; when the host ended the session meanwhile, the call
// fails with "Not connected to NAS" and is never sent on another session.
int request_renewing(const SessionValue& session, const MakeCall& make, const Texts& texts,
                     const char* refused, DocPtr& doc);

// The bytes of the request head a GET of path would take on the session.
std::size_t get_head_size(const SessionValue& session, const std::string& path);

}  // namespace synods
