// The exported http_ functions: thin wrappers of the transport.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "export_api.h"
#include "http_client/text_escape.h"
#include "http_client/transport.h"
#include "synods.h"

namespace {

void write_message(char* err_buf, std::size_t err_size, const char* text) {
    if (err_buf && err_size > 0) std::snprintf(err_buf, err_size, "%s", text);
}

// Moves a reply into the caller's record. The body is handed over as it is;
// a header block that cannot be copied stays null, as the record allows.
void fill_response(synods::http::Reply& reply, http_response* out) {
    out->status_code = reply.status;
    out->headers = static_cast<char*>(std::malloc(reply.headers.size() + 1));
    if (out->headers) std::memcpy(out->headers, reply.headers.c_str(), reply.headers.size() + 1);
    // The length is read before release() gives the bytes away, then set back to 0 if no block
    // came out, so a null body never carries a length.
    out->body_len = reply.body.size();
    out->body = reply.body.release();
    if (!out->body) out->body_len = 0;
}

}  // namespace

SYNODS_API void http_init(void) {}

SYNODS_API void http_cleanup(void) {}

SYNODS_API int http_request(const char* method, const char* host, int port, const char* path,
                            const char* cookie, const char* content_type, const char* body,
                            size_t body_len, int timeout_sec, http_response* response,
                            char* err_buf, size_t err_size) {
    write_message(err_buf, err_size, "");
    if (!response) {
        write_message(err_buf, err_size, "No response record given");
        return -1;
    }
    *response = http_response{};
    try {
        synods::http::Request rq;
        rq.method = method ? method : "GET";
        rq.host = host;
        rq.port = port;
        rq.path = path ? path : "/";
        rq.cookie = cookie;
        rq.content_type = content_type;
        rq.body = body;
        rq.body_len = body ? body_len : 0;
        rq.timeout_sec = timeout_sec;
        rq.owner = synods::http::kNoOwner;
        synods::http::Reply reply;
        synods::http::Failure failure;
        if (!synods::http::perform(rq, reply, failure)) {
            write_message(err_buf, err_size, failure.message.c_str());
            return -1;
        }
        fill_response(reply, response);
        return 0;
    } catch (const std::bad_alloc&) {
        // Memory can run out with the record partly filled; freeing it here leaves the caller a
        // zeroed record and nothing to release.
        http_response_free(response);
        write_message(err_buf, err_size, "Out of memory building request");
        return -1;
    }
}

SYNODS_API void http_response_free(http_response* response) {
    if (!response) return;
    std::free(response->headers);
    std::free(response->body);
    *response = http_response{};
}

SYNODS_API char* http_url_encode(const char* text) {
    if (!text) text = "";
    std::size_t len = std::strlen(text);
    if (len > (SIZE_MAX - 1) / 3) return nullptr;
    char* out = static_cast<char*>(std::malloc(3 * len + 1));
    if (!out) return nullptr;
    char* w = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            *w++ = static_cast<char>(c);
        } else {
            *w++ = '%';
            *w++ = synods::http::kHexDigits[c >> 4];
            *w++ = synods::http::kHexDigits[c & 15];
        }
    }
    *w = '\0';
    return out;
}
