// Requests whose result is the reply's data, passed through, or its outcome
// alone: what the search and feed operations are made of.
#pragma once

#include <string>

#include "synology/core.h"

namespace synods {

// GETs path (without the session id) and returns the reply's data written
// as compact JSON ("{}" when there is none), or "{}" with the failure.
const char* query_data(const Session& s, const std::string& path, const Texts& texts,
                       const char* refused);

// As query_data(), for replies whose data is an object: any other data
// (null, a text, a number, a list) is "<parse>: data is not an object", kind
// protocol, and "{}".
const char* query_object(const Session& s, const std::string& path, const Texts& texts,
                         const char* refused);

// GETs path; 0, the NAS's refusal code, or -1.
int send_change(const Session& s, const std::string& path, const Texts& texts, const char* refused);

// A page of a list: offset 0 or more, limit 1 or more or -1 (all). Else
// false with "Invalid offset or limit".
bool valid_page(int offset, int limit);

// Text the host must give: false with "<message>" when it is NULL or "".
bool given(const char* text, const char* message);

}  // namespace synods
