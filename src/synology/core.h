// Internal core of the DSM client: session state, per-thread texts, the reply
// envelope, result text and the request helper every operation goes through.
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "synods.h"

// Marks a definition of the exported C interface.
#define SYNODS_API extern "C" __attribute__((visibility("default")))

namespace synods {

// ---------------------------------------------------------------------------
// Session state. Written only by ds_connect, ds_disconnect and ds_set_timeout,
// which hosts call while no other thread is inside the library.
extern char g_host[256];
extern int g_port;
extern int g_timeout_sec;
extern char g_sid[512];
extern char g_did[512];
extern int g_connected;

// Servers refuse request lines over 8 KiB (414), so the longest GET path is
// what fits one with "GET " and " HTTP/1.1\r\n"; longer ones are refused
// before sending.
constexpr std::size_t kMaxRequestLine = 8192;
constexpr std::size_t kMaxGetPath =
    kMaxRequestLine - (sizeof "GET " - 1) - (sizeof " HTTP/1.1\r\n" - 1);

// Fallback texts of the text-returning operations.
extern const char kEmptyObject[];  // "{}"
extern const char kEmptyList[];    // "[]"
extern const char kEmptyText[];    // ""

// ---------------------------------------------------------------------------
// Per-thread texts.
void clear_error();
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* last_error();
const char* get_cookie_header();

// The first steps of every operation on the session: a fresh error text, then
// "Not connected to NAS" (and false) when there is no session.
bool begin_session_call();

// Copies text into the thread's result text and returns it.
const char* set_result(const char* text, std::size_t len);

const char* syno_error_str(int code);

// printf into a std::string of the size it needs.
std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Owning handles.
struct DocFree {
    void operator()(yyjson_doc* d) const { yyjson_doc_free(d); }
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

// A response record released when it leaves scope.
struct Response {
    http_response r{};
    Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ~Response() { http_response_free(&r); }
};

// Percent-encoded text. Running out of memory throws std::bad_alloc rather
// than sending a field empty, which would act on the wrong thing.
std::string url_encode(const char* text);

// Drops leading slashes and backslashes; nothing left (or null) is "personal".
const char* settle_destination(const char* destination);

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
// One exchange with the NAS and its parsed reply.
struct Exchange {
    const char* method = "GET";
    std::string path;
    const char* content_type = nullptr;
    const char* body = nullptr;
    std::size_t body_len = 0;
    int timeout_sec = 0;  // 0: the session timeout
};

// The wording of an operation's transport and parse failures; each takes one
// %s (the transport's message, or the body text or "empty").
struct FailureTexts {
    const char* transport;
    const char* parse;
};

// Sends the exchange with the session's host, port and cookie and parses the
// reply. On failure stores the matching message and returns false. A GET
// path over kMaxGetPath is refused with a message naming `what`.
bool exchange(const Exchange& ex, const FailureTexts& texts, const char* what, Response& resp,
              DocPtr& doc);

// Runs fn and turns an allocation failure into the operation's failure value
// with a message, so no exception leaves the library.
template <class R, class F>
R guarded(R failure, F&& fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        set_error("Out of memory");
    } catch (...) {
        set_error("Internal error");
    }
    return failure;
}

}  // namespace synods
