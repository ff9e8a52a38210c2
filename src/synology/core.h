// Internal core of the DSM client: the session value, per-thread texts and
// error kinds, the reply envelope, result text, and the one request path
// every operation goes through.
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "http_client/transport.h"
#include "synods.h"

// Marks a definition of the exported C interface.
#define SYNODS_API extern "C" __attribute__((visibility("default")))

namespace synods {

// ---------------------------------------------------------------------------
// The session: one immutable value, replaced whole. An operation takes a
// snapshot when it starts and uses it to the end, so a call that is running
// finishes on the session it started with and never sees half of a new one.

struct Settings {
    int timeout_sec = 10;
    int deadline_sec = http::kDefaultDeadline;
    std::uint64_t reply_limit = http::kDefaultReplyLimit;
    http::TlsMode tls = http::TlsMode::Plain;
    http::Fingerprint pin{};  // for TlsMode::Pinned
    bool keep_alive = false;  // each thread keeps its connection to the NAS
};

// How the library logs in: kept from one login to the next.
struct LoginSettings {
    std::string device_id;  // a trusted device's id, sent so the NAS asks for no code
    std::string device_name = "synods";
    bool auto_relogin = false;
};

// The account kept for logging in again; wiped when the last session holding
// it goes.
struct Credentials {
    std::string username;
    std::string password;
    std::string device_id;  // the id a login with a code handed out
    Credentials() = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials();
};

struct Session {
    std::string host;
    int port = 5000;
    Settings settings;
    LoginSettings login;
    std::string sid;  // empty: no session
    std::string did;
    std::string cookie;  // "id=<sid>" or "id=<sid>; did=<did>", built once
    // Each login numbers its session; logging in again keeps the origin, the
    // number of the ds_connect the session descends from.
    std::uint64_t generation = 0;
    std::uint64_t origin = 0;
    std::shared_ptr<const Credentials> credentials;  // only with auto relogin on
    bool upload_v2 = false;  // the NAS takes torrents only through its version 2 API
    bool create_v1 = false;  // the NAS has no version 2 create: URLs go through version 1
    // Connections kept by threads serve only the epoch they were opened in.
    std::uint64_t epoch = 0;

    bool connected() const { return !sid.empty(); }
};
using SessionPtr = std::shared_ptr<const Session>;

// The current value; never null.
SessionPtr current_session();
// Replaces the value by what `change` makes of a copy of it. Writers are
// serialised, so two setters never lose each other's change.
template <class F>
void update_session(F&& change);
// Moves the session to a new epoch, so that every connection a thread kept
// is closed instead of reused (a new login, a logout, another transport).
void begin_new_epoch(Session& session);
// The cookie text of a session id and device id.
std::string get_cookie_header(const std::string& sid, const std::string& did);

// Limits of what the NAS can hold.
constexpr std::size_t kMaxHost = 255;
constexpr std::size_t kMaxSessionId = 511;

// Servers refuse request lines over 8 KiB (414), so the longest GET path is
// what fits one with "GET " and " HTTP/1.1\r\n"; longer ones are refused
// before sending.
constexpr std::size_t kMaxRequestLine = 8192;
constexpr std::size_t kMaxGetPath =
    kMaxRequestLine - (sizeof "GET " - 1) - (sizeof " HTTP/1.1\r\n" - 1);
// Some servers limit the whole request head to the same 8 KiB (431).
constexpr std::size_t kMaxRequestHead = 8192;

// Fallback texts of the text-returning operations.
extern const char kEmptyObject[];  // "{}"
extern const char kEmptyList[];    // "[]"
extern const char kEmptyText[];    // ""

// ---------------------------------------------------------------------------
// Per-thread error text, kind and NAS code.

enum class Kind : int {
    Ok = DS_OK,
    Argument = DS_ERR_ARGUMENT,
    NotConnected = DS_ERR_NOT_CONNECTED,
    Transport = DS_ERR_TRANSPORT,
    Protocol = DS_ERR_PROTOCOL,
    Nas = DS_ERR_NAS,
    Memory = DS_ERR_MEMORY,
};

void clear_error();
// Stores a failure. Control bytes of the text are written as \xNN.
void set_error(Kind kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Stores a refusal by the NAS with its code.
void set_nas_error(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
const char* last_error();
Kind last_error_kind();

// The first steps of every operation on the session: a fresh error text, then
// the session snapshot, or null with "Not connected to NAS".
SessionPtr begin_session_call();

// Copies text into the thread's result text and returns it.
const char* set_result(const char* text, std::size_t len);
// Makes a malloc'd text the thread's result text, without a copy; a null
// text throws std::bad_alloc.
const char* adopt_result(char* text, std::size_t len);

const char* syno_error_str(int code);

// printf into a std::string of the size it needs.
std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Owning handles.
// A document parsed in place points into the text it was read from, so the
// text goes with the document.
struct DocFree {
    char* text = nullptr;
    void operator()(yyjson_doc* d) {
        yyjson_doc_free(d);
        std::free(text);
        text = nullptr;
    }
};
struct MutDocFree {
    void operator()(yyjson_mut_doc* d) const { yyjson_mut_doc_free(d); }
};
struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};
using DocPtr = std::unique_ptr<yyjson_doc, DocFree>;
using MutDocPtr = std::unique_ptr<yyjson_mut_doc, MutDocFree>;
using CharPtr = std::unique_ptr<char, MallocFree>;

// Percent-encoded text. Running out of memory throws std::bad_alloc rather
// than sending a field empty, which would act on the wrong thing.
std::string url_encode(const char* text);

// Drops leading slashes and backslashes; nothing left (or null) is "personal".
const char* settle_destination(const char* destination);

// Replies are read in place, taking text that is not UTF-8 (written out
// replaced) and numbers beyond a double's range (kept as their digits), so
// that one odd value never fails a whole reply.
constexpr yyjson_read_flag kReplyReadFlags =
    YYJSON_READ_INSITU | YYJSON_READ_ALLOW_INVALID_UNICODE | YYJSON_READ_BIGNUM_AS_RAW;

// ---------------------------------------------------------------------------
// Reply envelope: true when "success" is boolean true; otherwise *code is the
// integer error.code (0 when there is none).
bool envelope_ok(yyjson_val* root, int* code);

// The low 32 bits of a JSON integer, as status codes and peer counts are read.
int low32(yyjson_val* v);

// First member of obj named key when obj is an object, else null.
yyjson_val* member(yyjson_val* obj, const char* key);
const char* string_member(yyjson_val* obj, const char* key);  // null unless a string

// A new result document; running out of memory throws std::bad_alloc.
MutDocPtr new_result_doc();
// An empty array made the root of doc, for a listing to fill.
yyjson_mut_val* new_result_list(yyjson_mut_doc* doc);

// Writes a document, or a value of a reply, as minified JSON into the result
// text and returns it. A null value puts the fallback there (a reply without
// data). Running out of memory throws std::bad_alloc, so a failure is never
// passed off as an empty result.
const char* write_result(yyjson_mut_doc* doc);
const char* write_result(yyjson_val* val, const char* fallback);

// ---------------------------------------------------------------------------
// The one request path.

// An operation's message texts. transport and parse take one %s (the
// transport's message; the body or "empty"); a refusal reads
// "<refused> (code %d: <code text>)".
struct Texts {
    const char* what;       // names the request when its path is refused
    const char* transport;  // "HTTP info request failed: %s"
    const char* parse;      // "Failed to parse info JSON: %s"
    const char* (*code_text)(int) = syno_error_str;
    const char* empty_body = nullptr;  // replaces the parse message for an empty body
};

// One request of an operation.
struct Call {
    const char* method = "GET";
    std::string path;
    const char* content_type = nullptr;
    const std::string* body = nullptr;
    int timeout_sec = 0;      // at least this long a wait (the NAS works before it answers)
    int fixed_timeout = 0;    // exactly this long, whatever the session says
    bool with_cookie = true;  // false for the login, which has no session yet
};

// Sends the call on the session, reads the reply and its envelope. Returns 0
// with doc holding an accepted reply. A refusal returns its code (or -1 when
// it has none) with "<refused> (code %d: %s)" stored; every other failure
// returns -1 with its message. refused may be null: the caller words the
// refusal itself.
int request(const Session& session, const Call& call, const Texts& texts, const char* refused,
            DocPtr& doc);

// The length of the text a parsed reply was read from.
std::size_t reply_text_size(const DocPtr& doc);

// Makes an operation's request for a session; called again for a renewed one.
using MakeCall = std::function<Call(const Session&)>;

// Most requests are a GET whose last parameter is the session id: path and
// "&_sid=<sid>".
std::string with_sid(const std::string& path, const Session& session);
MakeCall get_with_sid(std::string path);

// As above, for an operation on the session: its call is made on the newest
// renewal of the session, and when the NAS answers that the session ended
// (106, 107, 119) and auto relogin is on, the library logs in again and
// sends the call once more on the new session. A failed login adds
// "; login again failed (code %d: %s)" to the operation's message.
int request(const Session& session, const MakeCall& make, const Texts& texts, const char* refused,
            DocPtr& doc);

// The outcome of logging in again after the NAS ended a session.
struct Renewal {
    SessionPtr session;   // the new session; null when there is none
    std::string failure;  // "login again failed ..." when a login was tried and failed
};

// Logs in again with the session's stored account. Of the threads that find
// the same session ended, one logs in and the others wait and share its
// outcome.
Renewal renew_session(const Session& ended);

// The bytes of the request head a GET of path would take on the session.
std::size_t get_head_size(const Session& session, const std::string& path);

// Runs fn and turns an allocation failure into the operation's failure value
// with a message, so no exception leaves the library.
template <class R, class F>
R guarded(R failure, F&& fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        set_error(Kind::Memory, "Out of memory");
    } catch (...) {
        set_error(Kind::Memory, "Internal error");
    }
    return failure;
}

// ---------------------------------------------------------------------------

void publish_session(SessionPtr next);
std::unique_lock<std::mutex> lock_session_writers();

template <class F>
void update_session(F&& change) {
    std::unique_lock<std::mutex> lock = lock_session_writers();
    auto next = std::make_shared<Session>(*current_session());
    change(*next);
    publish_session(std::move(next));
}

}  // namespace synods
