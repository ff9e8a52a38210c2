// The session value, per-thread texts and error kinds, the reply envelope and
// the one request path.
#include "synology/core.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "synods_version.h"
#include "synology/utf8.h"

namespace synods {

const char kEmptyObject[] = "{}";
const char kEmptyList[] = "[]";
const char kEmptyText[] = "";

namespace {

// Read with atomic_load and replaced with atomic_store, so readers never take
// a lock of their own and never see a value being built.
SessionPtr g_session = std::make_shared<const Session>();
// Serves writers only. Two threads that each copied the session, changed it and published it
// without this lock could lose one of the changes.
std::mutex g_writers;

thread_local char tl_last_error[1024];
thread_local Kind tl_error_kind = Kind::Ok;
thread_local int tl_nas_code = 0;
// The result text: a copy, or the text the writer made, handed over whole.
// Released with the thread.
thread_local std::string tl_json_buffer;
thread_local CharPtr tl_written;

void store_error(Kind kind, int code, const char* fmt, va_list ap) {
    // Formatted into a local array first, because an argument may point into tl_last_error itself,
    // as the result of last_error() does. Text beyond 1023 bytes is cut here, and cut again below
    // if escaping made it longer.
    char text[sizeof tl_last_error];
    std::vsnprintf(text, sizeof text, fmt, ap);
    const std::string safe = http::escape_controls(text, std::strlen(text));
    std::snprintf(tl_last_error, sizeof tl_last_error, "%s", safe.c_str());
    tl_error_kind = kind;
    // A code is kept only for Kind::Nas, so an older NAS code can't linger beside a newer error of
    // another kind.
    tl_nas_code = kind == Kind::Nas ? code : 0;
}

Kind kind_of(http::Fault fault) {
    switch (fault) {
        case http::Fault::Argument: return Kind::Argument;
        case http::Fault::CutShort:
        case http::Fault::TooLarge:
        case http::Fault::NotHttp: return Kind::Protocol;
        case http::Fault::Memory: return Kind::Memory;
        default: return Kind::Transport;
    }
}

// The result holds bare pointers into the session and the call, so both must outlive the exchange
// that uses it.
http::Request transport_request(const Session& s, const Call& call) {
    http::Request rq;
    rq.method = call.method;
    rq.host = s.host.c_str();
    rq.port = s.port;
    rq.path = call.path.c_str();
    rq.cookie = call.with_cookie ? s.cookie.c_str() : nullptr;
    rq.content_type = call.content_type;
    if (call.body) {
        rq.body = call.body->data();
        rq.body_len = call.body->size();
    }
    // A positive fixed_timeout wins outright; otherwise the longer wait counts. With a setting of
    // 10, a call asking for 60 gets 60 and a call asking for 5 gets 10, while a fixed 5 stays 5.
    rq.timeout_sec = call.fixed_timeout > 0 ? call.fixed_timeout
                                            : std::max(s.settings.timeout_sec, call.timeout_sec);
    rq.deadline_sec = s.settings.deadline_sec;
    rq.reply_limit = s.settings.reply_limit;
    rq.tls = s.settings.tls;
    rq.pin = s.settings.pin;
    rq.refuse_tls_reply = true;
    rq.keep_alive = s.settings.keep_alive;
    rq.epoch = s.epoch;
    return rq;
}

// No error text holds more of a body than this.
constexpr std::size_t kShownBody = 1024;

bool is_success_status(int status) {
    return status >= 200 && status < 300;
}

}  // namespace

// The caller gets a share in an immutable snapshot: a later publish neither changes it nor frees
// it while it is held.
SessionPtr current_session() {
    return std::atomic_load(&g_session);
}

void publish_session(SessionPtr next) {
    std::atomic_store(&g_session, std::move(next));
}

std::unique_lock<std::mutex> lock_session_writers() {
    return std::unique_lock<std::mutex>(g_writers);
}

// The counter is shared by all sessions and incremented before use, so the first epoch given out
// is 1 and two sessions passed through here don't get the same number.
void begin_new_epoch(Session& session) {
    static std::atomic<std::uint64_t> epochs{0};
    session.epoch = ++epochs;
}

// Without a sid the result is empty, even if a did is given. A sid "a" with a did "b" gives "id=a;
// did=b".
std::string get_cookie_header(const std::string& sid, const std::string& did) {
    if (sid.empty()) return std::string();
    return did.empty() ? "id=" + sid : "id=" + sid + "; did=" + did;
}

void clear_error() {
    tl_last_error[0] = '\0';
    tl_error_kind = Kind::Ok;
    tl_nas_code = 0;
}

void set_error(Kind kind, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    store_error(kind, 0, fmt, ap);
    va_end(ap);
}

void set_nas_error(int code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    store_error(Kind::Nas, code, fmt, ap);
    va_end(ap);
}

const char* last_error() {
    return tl_last_error;
}

Kind last_error_kind() {
    return tl_error_kind;
}

// Earlier errors are cleared first, so after a null return the stored error is the one set here.
// Callers should work with the returned snapshot rather than load the session again, which might
// have changed meanwhile.
SessionPtr begin_session_call() {
    clear_error();
    SessionPtr s = current_session();
    if (s->connected()) return s;
    set_error(Kind::NotConnected, "Not connected to NAS");
    return nullptr;
}

// The text must not lie in tl_json_buffer, which is emptied before the copy. It may lie in
// tl_written, since that is released only afterwards. The returned pointer holds until this thread
// stores its next copied result.
const char* set_result(const char* text, std::size_t len) {
    tl_json_buffer.clear();
    append_utf8(tl_json_buffer, text, len);
    tl_written.reset();
    return tl_json_buffer.c_str();
}

const char* syno_error_str(int code) {
    switch (code) {
        case 100: return "Unknown error";
        case 101: return "Invalid parameter";
        case 102: return "The requested API does not exist";
        case 103: return "The requested method does not exist";
        case 104: return "The requested version does not support the functionality";
        case 105: return "The logged in session does not have permission";
        case 106: return "Session timeout";
        case 107: return "Session interrupted by duplicate login";
        case 108: return "Failed to upload the file";
        case 119: return "Invalid SID";
        case 400: return "File upload failed";
        case 401: return "Max number of tasks reached";
        case 402:
        case 403: return "Destination denied";
        case 404: return "Invalid task id";
        case 405: return "Invalid task action";
        case 406: return "No default destination or invalid parameter";
        case 407: return "Set destination failed";
        case 408: return "File does not exist";
        case 409: return "Two-step verification failed";
        case 410: return "Password expired";
        case 411: return "Account disabled";
        case 412: return "Permission denied";
        case 413: return "Two-step authentication enforced";
        case 414: return "App password required";
        default: return "Synology error";
    }
}

std::string strformat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs a copy of its own.
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    // A format error (negative n) and an empty text both give an empty string. For "HTTP %d %s"
    // with 502 and "Bad", n is 12; the size + 1 below makes room for the terminator, which lands
    // on the string's own closing null.
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        std::vsnprintf(&out[0], out.size() + 1, fmt, again);
    }
    va_end(again);
    return out;
}

std::string url_encode(const char* text) {
    // The encoder's text is owned from here on and freed on return; a null from it is reported as
    // memory running out.
    CharPtr encoded(http_url_encode(text));
    if (!encoded) throw std::bad_alloc();
    return std::string(encoded.get());
}

// Leading slashes of both kinds are skipped, so "/video/new" becomes "video/new", while null, ""
// and "//" become "personal". The result points into the argument or to a literal, so it must not
// be freed and may depend on the argument's lifetime.
const char* settle_destination(const char* destination) {
    if (destination == nullptr) return "personal";
    destination += std::strspn(destination, "/\\");
    return destination[0] != '\0' ? destination : "personal";
}

// Accepts null and values that are not objects, so lookups can be nested without a check at each
// level.
yyjson_val* member(yyjson_val* obj, const char* key) {
    return yyjson_is_obj(obj) ? yyjson_obj_get(obj, key) : nullptr;
}

// The text belongs to the document of obj and is valid only as long as that document.
const char* string_member(yyjson_val* obj, const char* key) {
    yyjson_val* v = member(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
}

// Keeps the low 32 bits, so a negative number comes back intact: -1 is read as 64 set bits, cut to
// 32, and is -1 again as an int.
int low32(yyjson_val* v) {
    return static_cast<int>(static_cast<std::uint32_t>(yyjson_get_uint(v)));
}

bool envelope_ok(yyjson_val* root, int* code) {
    *code = 0;
    // An empty object or a root of another type counts as a refusal with code 0.
    if (!yyjson_is_obj(root) || yyjson_obj_size(root) == 0) return false;
    // Only a JSON true is success; the number 1 or the string "true" is not. For
    // {"success":false,"error":{"code":106}} the code becomes 106 and the result is false.
    if (yyjson_is_true(yyjson_obj_get(root, "success"))) return true;
    yyjson_val* c = member(yyjson_obj_get(root, "error"), "code");
    if (yyjson_is_int(c)) *code = low32(c);
    return false;
}

// Takes ownership of text before anything can throw. A null, which is what the yyjson writers give
// on failure, becomes bad_alloc. The thread's previous adopted text is freed, so pointers to it
// end here.
const char* adopt_result(char* text, std::size_t) {
    CharPtr owned(text);
    if (!owned) throw std::bad_alloc();
    tl_written = std::move(owned);
    return tl_written.get();
}

std::size_t reply_text_size(const DocPtr& doc) {
    return doc ? yyjson_doc_get_read_size(doc.get()) : 0;
}

MutDocPtr new_result_doc() {
    MutDocPtr doc(yyjson_mut_doc_new(nullptr));
    if (!doc) throw std::bad_alloc();
    return doc;
}

// The list belongs to the document and is freed with it.
yyjson_mut_val* new_result_list(yyjson_mut_doc* doc) {
    yyjson_mut_val* list = yyjson_mut_arr(doc);
    if (!list) throw std::bad_alloc();
    yyjson_mut_doc_set_root(doc, list);
    return list;
}

namespace {

// A written text, with the bytes a reply carried that are not UTF-8 replaced.
const char* adopt_written(char* text, std::size_t len) {
    // Null goes to adopt_result() too, which throws for it. Valid text is handed over without a
    // copy.
    if (!text || utf8_valid_prefix(text, len) == len) return adopt_result(text, len);
    // Frees the writer's text once set_result() has made its repaired copy, and also if that copy
    // throws.
    CharPtr owned(text);
    return set_result(text, len);
}

}  // namespace

const char* write_result(yyjson_mut_doc* doc) {
    std::size_t len = 0;
    // Without the flag the writer would return null for a string that isn't valid UTF-8, and
    // adopt_result() would report that as memory running out. With it the text is written and
    // adopt_written() repairs it.
    char* text =
        yyjson_mut_write_opts(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr, &len, nullptr);
    return adopt_written(text, len);
}

// A null val yields the fallback, which must itself be a terminated string and not null.
const char* write_result(yyjson_val* val, const char* fallback) {
    if (!val) return set_result(fallback, std::strlen(fallback));
    std::size_t len = 0;
    char* text =
        yyjson_val_write_opts(val, YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr, &len, nullptr);
    return adopt_written(text, len);
}

// The path must already contain a '?', since the sid is joined with '&': "/x?a=1" with sid "s"
// gives "/x?a=1&_sid=s".
std::string with_sid(const std::string& path, const Session& session) {
    return path + "&_sid=" + session.sid;
}

MakeCall get_with_sid(std::string path) {
    // The path is stored without a sid, and the sid is added when the function runs. A repeat
    // after a new login therefore carries the new session's sid.
    return [path = std::move(path)](const Session& now) {
        Call call;
        call.path = with_sid(path, now);
        return call;
    };
}

std::size_t get_head_size(const Session& session, const std::string& path) {
    Call call;
    call.path = path;
    return http::request_head_size(transport_request(session, call));
}

// One attempt, with no new login. Returns 0 when the envelope reports success, the NAS code when
// it gives a nonzero one, and -1 for other failures.
int request(const Session& session, const Call& call, const Texts& texts, const char* refused,
            DocPtr& doc) {
    // Checked before anything is sent, and on GET alone, so long parameters have to travel in the
    // body of another method.
    if (std::strcmp(call.method, "GET") == 0 && call.path.size() > kMaxGetPath) {
        set_error(Kind::Argument, "Request path for %s too long (%zu bytes, limit %zu)", texts.what,
                  call.path.size(), kMaxGetPath);
        return -1;
    }
    http::Reply reply;
    http::Failure failure;
    if (!http::perform(transport_request(session, call), reply, failure)) {
        // texts.transport and texts.parse serve as formats, so each must take exactly one string
        // argument.
        set_error(kind_of(failure.fault), texts.transport, failure.message.c_str());
        return -1;
    }
    http::Buffer& body = reply.body;
    // The two returns above leave the caller's doc as it was; from here on it holds this reply or
    // nothing.
    doc.reset();
    // Parsing in place rewrites escaped strings, so a failure is shown from
    // a copy of the start of the body, as it came.
    const std::string shown_start(body.data() ? body.data() : "",
                                  std::min<std::size_t>(body.size(), kShownBody));
    // Parsed in place: the strings of the reply are not copied once more.
    body.clear_spare();
    mend_lone_surrogates(body.data(), body.size());
    doc.reset(yyjson_read_opts(body.data(), body.size(), kReplyReadFlags, nullptr, nullptr));
    // The document's strings point into the body, so the buffer passes to the document's deleter
    // and lives as long as the document. After a failed parse it stays with reply.
    if (doc) doc.get_deleter().text = body.release();
    if (!doc) {
        // An error page of a proxy or web server says more by its status
        // than by its HTML.
        if (!is_success_status(reply.status) && reply.status != 0) {
            // Reached only when the body isn't JSON: a 502 with an HTML page reports "HTTP 502 Bad
            // Gateway", while a 502 with a JSON body is judged by its envelope. Status 0 means the
            // reply had no HTTP status, so it falls through to the parse message.
            const std::string status = strformat("HTTP %d %s", reply.status, reply.reason.c_str());
            set_error(Kind::Transport, texts.transport, status.c_str());
        } else if (body.size() == 0 && texts.empty_body) {
            set_error(Kind::Protocol, "%s", texts.empty_body);
        } else {
            set_error(Kind::Protocol, texts.parse, body.size() ? shown_start.c_str() : "empty");
        }
        return -1;
    }
    int code = 0;
    if (envelope_ok(yyjson_doc_get_root(doc.get()), &code)) return 0;
    // With refused null, no error is stored for a refusal and the caller has only the return value
    // to report from.
    if (refused) set_nas_error(code, "%s (code %d: %s)", refused, code, texts.code_text(code));
    // A refusal without a code must not return 0, which means success.
    return code != 0 ? code : -1;
}

namespace {

// The codes of a NAS that ended the session: it refused the request before
// acting on it, so sending it again is safe.
bool ends_session(int code) {
    return code == 106 || code == 107 || code == 119;
}

// The session's newest renewal, when another call renewed it after this
// snapshot was taken; else null.
SessionPtr renewal_of(const Session& session) {
    // If two calls start with generation 3 and one of them renews the session to 4, the other
    // picks up 4 here instead of logging in again. The origin must match, so a session from a
    // different login is not taken for a renewal.
    SessionPtr now = current_session();
    if (now->origin == session.origin && now->generation > session.generation && now->connected())
        return now;
    return nullptr;
}

}  // namespace

// Wraps the single attempt with at most one new login. The call is built by make for each session
// used, because its path may contain that session's sid.
int request(const Session& session, const MakeCall& make, const Texts& texts, const char* refused,
            DocPtr& doc) {
    const SessionPtr renewed = renewal_of(session);
    const Session& s = renewed ? *renewed : session;
    const int rc = request(s, make(s), texts, refused, doc);
    // Success, transport failures and refusals such as 105 end here; only codes that end the
    // session go on to a renewal.
    if (!ends_session(rc)) return rc;
    // Logging in again stores messages of its own.
    const std::string first = last_error();
    const Renewal renewal = renew_session(s);
    if (renewal.session) {
        clear_error();
        doc.reset();
        // This goes to the overload that takes a finished Call, so a second 106 is returned to the
        // caller and can't start a loop of logins.
        return request(*renewal.session, make(*renewal.session), texts, refused, doc);
    }
    // The renewal may have replaced the stored error, so the first refusal is put back with its
    // code, followed by the reason the renewal failed if there is one.
    if (renewal.failure.empty()) {
        set_nas_error(rc, "%s", first.c_str());
    } else {
        set_nas_error(rc, "%s; %s", first.c_str(), renewal.failure.c_str());
    }
    return rc;
}

}  // namespace synods

// ---------------------------------------------------------------------------
// Exported state functions.

using namespace synods;

SYNODS_API const char* ds_version(void) {
    return SYNODS_VERSION_STRING;
}

// The pointer leads to the calling thread's own buffer, whose text changes with that thread's next
// error or clear; copy it to keep it.
SYNODS_API const char* ds_last_error(void) {
    return last_error();
}

SYNODS_API int ds_last_error_kind(void) {
    return static_cast<int>(last_error_kind());
}

SYNODS_API int ds_last_nas_code(void) {
    return tl_nas_code;
}

// Looks at the stored session only and sends nothing, so it doesn't notice that the NAS has ended
// the session. The last error is left untouched.
SYNODS_API int ds_is_connected(void) {
    return current_session()->connected() ? 1 : 0;
}

namespace {

// Publishes a change of the settings: 0, or -1 when memory runs out.
template <class F>
int change_settings(F&& change) {
    return guarded(-1, [&] {
        update_session(change);
        return 0;
    });
}

}  // namespace

// The value is a lower bound for calls that ask for a longer wait, and calls with a fixed timeout
// ignore it.
SYNODS_API int ds_set_timeout(int seconds) {
    clear_error();
    if (seconds < 1 || seconds > 300) {
        set_error(Kind::Argument, "Invalid timeout: %d (must be between 1 and 300 seconds)",
                  seconds);
        return -1;
    }
    return change_settings([&](Session& s) { s.settings.timeout_sec = seconds; });
}

SYNODS_API int ds_set_deadline(int seconds) {
    clear_error();
    if (seconds < 1 || seconds > 3600) {
        set_error(Kind::Argument, "Invalid deadline: %d (must be between 1 and 3600 seconds)",
                  seconds);
        return -1;
    }
    return change_settings([&](Session& s) { s.settings.deadline_sec = seconds; });
}

SYNODS_API int ds_set_reply_limit(long long bytes) {
    clear_error();
    // Both limits are inclusive: 1048576 to 4294967296 bytes. The upper one doesn't fit in 32
    // bits, hence long long.
    constexpr long long kMin = 1024LL * 1024;
    constexpr long long kMax = 4LL * 1024 * 1024 * 1024;
    if (bytes < kMin || bytes > kMax) {
        set_error(Kind::Argument, "Invalid reply limit: %lld", bytes);
        return -1;
    }
    return change_settings(
        [&](Session& s) { s.settings.reply_limit = static_cast<std::uint64_t>(bytes); });
}

SYNODS_API int ds_set_keepalive(int on) {
    clear_error();
    return change_settings([&](Session& s) {
        s.settings.keep_alive = on != 0;
        // Connections kept under the old setting belong to the old epoch, so they are closed
        // rather than reused.
        begin_new_epoch(s);
    });
}
