// Pieces of the HTTP client that work on bytes alone, kept apart from the
// socket code so they can be tested and fuzzed by feeding them bytes.
#pragma once

#include <cstddef>
#include <string>

#include "synods.h"

namespace synods::http {

// Splits a received reply into the record: header block, status code and body
// (chunked coding undone). Returns false, filling nothing, when the reply has
// no header boundary before its first NUL byte.
bool split_reply(const char* data, std::size_t len, http_response* out);

// Undoes chunked transfer coding of raw into out, which must hold raw_len + 1
// bytes; returns the decoded length and NUL-terminates out.
std::size_t decode_chunked(const char* raw, std::size_t raw_len, char* out);

// The request head: request line, Host, User-Agent, Connection, then Cookie,
// Content-Type and Content-Length where present, and the blank line.
std::string build_request_head(const char* method, const char* host, int port, const char* path,
                               const char* cookie, const char* content_type, std::size_t body_len);

}  // namespace synods::http
