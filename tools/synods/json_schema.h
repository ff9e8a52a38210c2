// Checking a tool's arguments against its JSON Schema: the part of the schema language that the
// MCP tools use (type object, array, string, integer, boolean; properties, required,
// additionalProperties false, items, minItems, maxItems, minLength, minimum, maximum, enum).
// The arguments are read with YYJSON_READ_NUMBER_AS_RAW, so that numbers keep their text.
#pragma once

#include <yyjson.h>

#include <optional>
#include <string>

namespace synods_cli {

// What is wrong with `value` by `schema`, naming the member ("member \"urls\" must have at
// most 100 items", "member \"ids[2]\" must not be empty"); nothing when it matches.
std::optional<std::string> schema_problem(yyjson_val* schema, yyjson_val* value);

// A raw number (or a plain integer) as a whole number; nothing when it is not one or is beyond
// a long long.
std::optional<long long> whole_number_of(yyjson_val* value);

}  // namespace synods_cli
