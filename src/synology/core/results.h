// The calling thread's result text, and the fallback texts of the
// text-returning operations.
#pragma once

#include <cstddef>

#include "http_client/buffer.h"
#include "synology/core/json_util.h"

namespace synods {

extern const char kEmptyObject[];  // "{}"
extern const char kEmptyList[];    // "[]"
extern const char kEmptyText[];    // ""

// Copies text into the thread's result text and returns it.
const char* set_result(const char* text, std::size_t len);
// Makes a malloc'd text the thread's result text, without a copy; a null
// text throws std::bad_alloc.
const char* adopt_result(char* text);

// The buffer the next result is built in: one of the thread's two, emptied,
// never the one that holds the thread's result now, so that a call that
// fails leaves that result as it was. Both keep their capacity from call to
// call (a buffer far larger than the last calls needed is let go).
http::Buffer& result_builder();
// Makes what was built in result_builder()'s buffer the thread's result
// text and returns it.
const char* publish_result(http::Buffer& built);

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

}  // namespace synods
