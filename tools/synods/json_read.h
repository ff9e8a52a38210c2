// Reading the library's JSON results: an owning document and lenient member access (a
// missing or mistyped member reads as empty or 0, as the library's own records do).
#pragma once

#include <yyjson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace synods_cli {

struct DocFree {
    void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
};
using Doc = std::unique_ptr<yyjson_doc, DocFree>;

// The parsed text; throws Failure when it is not JSON.
Doc parse_json(const char* text);

std::string text_member(yyjson_val* object, const char* key);
std::int64_t int_member(yyjson_val* object, const char* key);
double real_member(yyjson_val* object, const char* key);

// An object as "key value" pairs for people: nested objects become "outer.inner" keys,
// arrays and other values their JSON text, strings their plain text; integers under keys
// that start with "speed_" read as speeds.
std::vector<std::pair<std::string, std::string>> flatten_for_people(yyjson_val* object);

// Text as one JSON string value, quotes and escapes included.
std::string json_string(const std::string& text);

}  // namespace synods_cli
