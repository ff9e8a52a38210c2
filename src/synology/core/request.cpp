// The one request path: the transport's request built from the session and
// the call, the reply parsed in place, the envelope read, and the messages of
// the three families stored on failure.
#include "synology/core/request.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "synology/account/relogin.h"
#include "synology/core/errors.h"
#include "synology/core/text_util.h"
#include "synology/core/utf8.h"

namespace synods {

namespace {

http::Request transport_request(const SessionValue& s, const Call& call) {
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
    rq.timeout_sec = call.fixed_timeout > 0 ? call.fixed_timeout
                                            : std::max(s.settings.timeout_sec, call.timeout_sec);
    rq.deadline_sec = call.fixed_whole ? call.fixed_timeout : s.settings.deadline_sec;
    rq.reply_limit = s.settings.reply_limit;
    rq.tls = s.settings.tls;
    rq.pin = s.settings.pin;
    rq.trust = s.settings.trust.get();
    rq.refuse_tls_reply = true;
    rq.keep_alive = s.settings.keep_alive;
    rq.once = call.adds_tasks;
    rq.epoch = s.epoch;
    rq.owner = static_cast<std::uint64_t>(s.owner);
    return rq;
}

constexpr const char kNotHttp1[] = "Malformed HTTP response (status line is not HTTP/1.x)";

// No error text holds more of a body than this.
constexpr std::size_t kShownBody = 1024;

bool is_success_status(int status) {
    return status >= 200 && status < 300;
}

void set_transport_error(Kind kind, const Texts& texts, const char* reason) {
    set_error(kind, "%s: %s", texts.transport, reason);
}

void set_parse_error(const Texts& texts, const char* shown) {
    if (texts.parse_shows_body) {
        set_error(Kind::Protocol, "%s: %s", texts.parse, shown);
    } else {
        set_error(Kind::Protocol, "%s", texts.parse);
    }
}

// The codes of a NAS that ended the session: it refused the request before
// acting on it, so sending it again is safe.
bool ends_session(int code) {
    return code == 106 || code == 107 || code == 119;
}

// The session's newest renewal, when another call renewed it after this
// snapshot was taken; else null.
SessionPtr renewal_of(const SessionValue& session) {
    SessionPtr now = current_session();
    if (now->origin == session.origin && now->generation > session.generation && now->connected())
        return now;
    return nullptr;
}

// Parsed in place: the strings of the reply are not copied once more.
DocPtr read_whole(http::Buffer& body, yyjson_read_err* error) {
    body.clear_spare();
    mend_lone_surrogates(body.data(), body.size());
    DocPtr doc(yyjson_read_opts(body.data(), body.size(), kReplyReadFlags, nullptr, error));
    if (doc) doc.get_deleter().text = body.release();
    return doc;
}

DocPtr read_streamed(const http::Buffer& body, const TaskReader& tasks, yyjson_read_err* error) {
    tasks.restart(tasks.context, body.size());
    TaskStream stream(tasks.visit, tasks.context, tasks.visit_fields);
    stream.feed_last(body.data(), body.size());
    return stream.finish(error);
}

// A listing's reply handed to its task reader as the transport receives it,
// so the body is never held whole. The transport calls in here, and nothing
// may throw through it: what the reader throws is held, and thrown again
// once the exchange is over.
class StreamedReply {
  public:
    explicit StreamedReply(const TaskReader& tasks) : tasks_(tasks), sink_{begin, take, this} {}
    StreamedReply(const StreamedReply&) = delete;
    StreamedReply& operator=(const StreamedReply&) = delete;

    const http::BodySink* sink() const { return &sink_; }

    // After a reply whose body came here: the rest of it as a document.
    DocPtr finish(yyjson_read_err* error) {
        if (thrown_) std::rethrow_exception(thrown_);
        return stream_->finish(error);
    }
    // The start of the body, as it came.
    const std::string& shown() const { return shown_; }

  private:
    // A reply that is not a success is held whole, as without streaming:
    // an error page is judged by its status, and a server's own page by
    // what it says.
    static bool begin(void* self, int status, std::uint64_t length) {
        auto& r = *static_cast<StreamedReply*>(self);
        if (!is_success_status(status)) return false;
        r.shown_.clear();
        r.thrown_ = nullptr;
        r.stream_.reset();
        try {
            r.tasks_.restart(r.tasks_.context, static_cast<std::size_t>(length));
            r.stream_.emplace(r.tasks_.visit, r.tasks_.context, r.tasks_.visit_fields);
        } catch (...) {
            r.thrown_ = std::current_exception();
        }
        return true;
    }
    static void take(void* self, const char* bytes, std::size_t len) {
        auto& r = *static_cast<StreamedReply*>(self);
        if (r.shown_.size() < kShownBody)
            r.shown_.append(bytes, std::min(len, kShownBody - r.shown_.size()));
        if (r.thrown_) return;
        try {
            r.stream_->feed(bytes, len);
        } catch (...) {
            r.thrown_ = std::current_exception();
        }
    }

    const TaskReader& tasks_;
    const http::BodySink sink_;
    std::optional<TaskStream> stream_;
    std::string shown_;
    std::exception_ptr thrown_;
};

}  // namespace

bool is_envelope(yyjson_val* root) {
    return yyjson_is_bool(member(root, "success"));
}

bool envelope_ok(yyjson_val* root, int* code) {
    *code = 0;
    if (!yyjson_is_obj(root) || yyjson_obj_size(root) == 0) return false;
    if (yyjson_is_true(yyjson_obj_get(root, "success"))) return true;
    yyjson_val* c = member(yyjson_obj_get(root, "error"), "code");
    if (yyjson_is_int(c)) *code = low32(c);
    return false;
}

std::string with_sid(const std::string& path, const SessionValue& session) {
    return path + "&_sid=" + session.sid;
}

MakeCall listing_call(std::string path, const TaskReader& reader) {
    return [path = std::move(path), &reader](const SessionValue& now) {
        Call call;
        call.path = with_sid(path, now);
        call.tasks = &reader;
        return call;
    };
}

MakeCall get_with_sid(std::string path) {
    return [path = std::move(path)](const SessionValue& now) {
        Call call;
        call.path = with_sid(path, now);
        return call;
    };
}

std::size_t get_head_size(const SessionValue& session, const std::string& path) {
    Call call;
    call.path = path;
    return http::request_head_size(transport_request(session, call));
}

int request_on_session(const SessionValue& session, const Call& call, const Texts& texts,
                       const char* refused, DocPtr& doc) {
    if (std::strcmp(call.method, "GET") == 0 && call.path.size() > kMaxGetPath) {
        set_error(Kind::Argument, "Request path for %s too long (%zu bytes, limit %zu)", texts.what,
                  call.path.size(), kMaxGetPath);
        return -1;
    }
    std::optional<StreamedReply> streamed;
    http::Request request = transport_request(session, call);
    if (call.tasks) request.sink = streamed.emplace(*call.tasks).sink();
    http::Reply reply;
    http::Failure failure;
    if (!http::perform(request, reply, failure)) {
        set_transport_error(kind_of(failure.fault), texts, failure.message.c_str());
        return -1;
    }
    // Only an HTTP/1.x reply is a NAS's: HTTP/0.9 and other protocols have
    // no status line this client can trust to frame or judge the body.
    if (reply.headers.compare(0, 7, "HTTP/1.") != 0) {
        set_transport_error(Kind::Protocol, texts, kNotHttp1);
        return -1;
    }
    http::Buffer& body = reply.body;
    doc.reset();
    yyjson_read_err read_error{};
    const std::uint64_t body_size = reply.body_size;
    // Parsing in place rewrites escaped strings, so a failure is shown from
    // a copy of the start of the body, as it came.
    std::string shown_start;
    if (reply.streamed) {
        doc = streamed->finish(&read_error);
        shown_start = streamed->shown();
    } else {
        shown_start.assign(body.data() ? body.data() : "",
                           std::min<std::size_t>(body.size(), kShownBody));
        doc = call.tasks ? read_streamed(body, *call.tasks, &read_error)
                         : read_whole(body, &read_error);
    }
    // Read through: its room serves the thread's next reply.
    if (call.tasks) http::keep_body_buffer(std::move(body));
    // A reply that could not be held is no reason to call it malformed.
    if (!doc && read_error.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) throw std::bad_alloc();
    if (!doc) {
        // An error page of a proxy or web server says more by its status
        // than by its HTML.
        if (!is_success_status(reply.status) && reply.status != 0) {
            const std::string status = strformat("HTTP %d %s", reply.status, reply.reason.c_str());
            set_transport_error(Kind::Transport, texts, status.c_str());
        } else if (body_size == 0 && texts.empty_body) {
            set_error(Kind::Protocol, "%s", texts.empty_body);
        } else {
            set_parse_error(texts, body_size ? shown_start.c_str() : "empty");
        }
        return -1;
    }
    int code = 0;
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    if (envelope_ok(root, &code)) return 0;
    if (refused && is_envelope(root)) {
        set_nas_error(code, "%s (code %d: %s)", refused, code, texts.code_text(code));
    } else if (refused) {
        set_error(Kind::Protocol, "%s (code %d: %s)", refused, code, texts.code_text(code));
    }
    // A status result is positive when it is the NAS's code: a negative code
    // (no NAS sends one) would pass for one of the library's own results.
    return code > 0 ? code : -1;
}

int request_renewing(const SessionValue& session, const MakeCall& make, const Texts& texts,
                     const char* refused, DocPtr& doc) {
    const SessionPtr renewed = renewal_of(session);
    const SessionValue& s = renewed ? *renewed : session;
    const int rc = request_on_session(s, make(s), texts, refused, doc);
    if (!ends_session(rc) || !doc || !is_envelope(yyjson_doc_get_root(doc.get()))) return rc;
    // Logging in again stores messages of its own.
    const std::string first = last_error();
    const Renewal renewal = renew_session(s);
    if (renewal.session) {
        clear_error();
        doc.reset();
        return request_on_session(*renewal.session, make(*renewal.session), texts, refused, doc);
    }
    if (renewal.ended) {
        set_error(Kind::NotConnected, "Not connected to NAS");
        return -1;
    }
    if (renewal.failure.empty()) {
        set_nas_error(rc, "%s", first.c_str());
    } else {
        set_nas_error(rc, "%s; %s", first.c_str(), renewal.failure.c_str());
    }
    return rc;
}

}  // namespace synods
