// Session state, per-thread texts, reply envelope and the shared request path.
#include "synology/core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace synods {

char g_host[256] = "";
int g_port = 5000;
int g_timeout_sec = 10;
char g_sid[512] = "";
char g_did[512] = "";
int g_connected = 0;

const char kEmptyObject[] = "{}";
const char kEmptyList[] = "[]";
const char kEmptyText[] = "";

namespace {

thread_local char tl_last_error[1024];
thread_local char cookie[2048];
// Grows to hold any result; released with the thread.
thread_local std::string tl_json_buffer;

}  // namespace

void clear_error() {
    tl_last_error[0] = '\0';
}

void set_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(tl_last_error, sizeof tl_last_error, fmt, ap);
    va_end(ap);
}

const char* last_error() {
    return tl_last_error;
}

bool begin_session_call() {
    clear_error();
    if (g_connected != 0 && g_sid[0] != '\0') return true;
    set_error("Not connected to NAS");
    return false;
}

const char* get_cookie_header() {
    if (g_sid[0] == '\0') {
        cookie[0] = '\0';
    } else if (g_did[0] != '\0') {
        std::snprintf(cookie, sizeof cookie, "id=%s; did=%s", g_sid, g_did);
    } else {
        std::snprintf(cookie, sizeof cookie, "id=%s", g_sid);
    }
    return cookie;
}

const char* set_result(const char* text, std::size_t len) {
    tl_json_buffer.assign(text, len);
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
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        std::vsnprintf(&out[0], out.size() + 1, fmt, again);
    }
    va_end(again);
    return out;
}

std::string url_encode(const char* text) {
    CharPtr encoded(http_url_encode(text));
    if (!encoded) throw std::bad_alloc();
    return std::string(encoded.get());
}

const char* settle_destination(const char* destination) {
    if (destination == nullptr) return "personal";
    destination += std::strspn(destination, "/\\");
    return destination[0] != '\0' ? destination : "personal";
}

yyjson_val* member(yyjson_val* obj, const char* key) {
    return yyjson_is_obj(obj) ? yyjson_obj_get(obj, key) : nullptr;
}

const char* string_member(yyjson_val* obj, const char* key) {
    yyjson_val* v = member(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
}

int low32(yyjson_val* v) {
    return static_cast<int>(static_cast<std::uint32_t>(yyjson_get_uint(v)));
}

bool envelope_ok(yyjson_val* root, int* code) {
    *code = 0;
    if (!yyjson_is_obj(root) || yyjson_obj_size(root) == 0) return false;
    if (yyjson_is_true(yyjson_obj_get(root, "success"))) return true;
    yyjson_val* c = member(yyjson_obj_get(root, "error"), "code");
    if (yyjson_is_int(c)) *code = low32(c);
    return false;
}

namespace {

const char* adopt_written(char* text, std::size_t len) {
    CharPtr owned(text);
    if (!owned) throw std::bad_alloc();
    return set_result(owned.get(), len);
}

}  // namespace

MutDocPtr new_result_doc() {
    MutDocPtr doc(yyjson_mut_doc_new(nullptr));
    if (!doc) throw std::bad_alloc();
    return doc;
}

yyjson_mut_val* new_result_list(yyjson_mut_doc* doc) {
    yyjson_mut_val* list = yyjson_mut_arr(doc);
    if (!list) throw std::bad_alloc();
    yyjson_mut_doc_set_root(doc, list);
    return list;
}

const char* write_result(yyjson_mut_doc* doc) {
    std::size_t len = 0;
    char* text = yyjson_mut_write_opts(doc, 0, nullptr, &len, nullptr);
    return adopt_written(text, len);
}

const char* write_result(yyjson_val* val, const char* fallback) {
    if (!val) return set_result(fallback, std::strlen(fallback));
    std::size_t len = 0;
    char* text = yyjson_val_write_opts(val, 0, nullptr, &len, nullptr);
    return adopt_written(text, len);
}

bool exchange(const Exchange& ex, const FailureTexts& texts, const char* what, Response& resp,
              DocPtr& doc) {
    if (std::strcmp(ex.method, "GET") == 0 && ex.path.size() > kMaxGetPath) {
        set_error("Request path for %s too long (%zu bytes, limit %zu)", what, ex.path.size(),
                  kMaxGetPath);
        return false;
    }
    char err[256];
    int timeout = ex.timeout_sec > 0 ? ex.timeout_sec : g_timeout_sec;
    if (http_request(ex.method, g_host, g_port, ex.path.c_str(), get_cookie_header(),
                     ex.content_type, ex.body, ex.body_len, timeout, &resp.r, err,
                     sizeof err) != 0) {
        set_error(texts.transport, err);
        return false;
    }
    doc.reset(yyjson_read_opts(resp.r.body, resp.r.body_len, 0, nullptr, nullptr));
    if (!doc) {
        set_error(texts.parse, resp.r.body && resp.r.body_len ? resp.r.body : "empty");
        return false;
    }
    return true;
}

}  // namespace synods

// ---------------------------------------------------------------------------
// Exported state functions.

using namespace synods;

SYNODS_API const char* ds_version(void) {
    return "2.0.0";
}

SYNODS_API const char* ds_last_error(void) {
    return last_error();
}

SYNODS_API int ds_is_connected(void) {
    return g_connected != 0 && g_sid[0] != '\0' ? 1 : 0;
}

SYNODS_API int ds_set_timeout(int seconds) {
    clear_error();
    if (seconds < 1 || seconds > 300) {
        set_error("Invalid timeout: %d (must be between 1 and 300 seconds)", seconds);
        return -1;
    }
    g_timeout_sec = seconds;
    return 0;
}
