// Checking an MCP tool's arguments against the part of JSON Schema the tools use.
#include "json_schema.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace synods_cli {
namespace {

// An empty path stands for the whole value, giving "the arguments must be an object"; the path
// "ids[2]" gives "member "ids[2]" must be a string".
std::string named(const std::string& path) {
    return path.empty() ? "the arguments" : "member \"" + path + "\"";
}

// Takes an optional minus and then at least one digit, so "-12" passes while "-", "1.0" and "1e3"
// do not. whole_number_of needs this test because strtoll would stop at the point in "1.0" and
// return 1.
bool is_whole_text(const char* text) {
    if (*text == '-') ++text;
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// "integer" goes through whole_number_of because a number read raw is not an integer to
// yyjson_is_int. A type name missing from this list matches no value at all, so a schema that uses
// a new one needs a line here.
bool has_type(yyjson_val* value, const char* type) {
    if (std::strcmp(type, "object") == 0) return yyjson_is_obj(value);
    if (std::strcmp(type, "array") == 0) return yyjson_is_arr(value);
    if (std::strcmp(type, "string") == 0) return yyjson_is_str(value);
    if (std::strcmp(type, "boolean") == 0) return yyjson_is_bool(value);
    if (std::strcmp(type, "integer") == 0) return whole_number_of(value).has_value();
    if (std::strcmp(type, "null") == 0) return yyjson_is_null(value);
    return false;
}

const char* article(const char* type) {
    return std::strcmp(type, "array") == 0 || std::strcmp(type, "object") == 0 ||
                   std::strcmp(type, "integer") == 0
               ? "an"
               : "a";
}

// Absent and 0 stay apart, so a limit of 0 is still enforced. The schema must be parsed with
// ordinary numbers: yyjson_get_sint gives 0 for a raw one.
std::optional<long long> bound(yyjson_val* schema, const char* key) {
    yyjson_val* value = yyjson_obj_get(schema, key);
    if (value == nullptr) return std::nullopt;
    return yyjson_get_sint(value);
}

// Declared ahead because this and problem_at call each other. Each round goes one step down in the
// schema as well as in the value, so the recursion is as deep as the schema, however deeply the
// arguments are nested.
std::optional<std::string> object_problem(yyjson_val* schema, yyjson_val* value,
                                          const std::string& path);

std::optional<std::string> problem_at(yyjson_val* schema, yyjson_val* value,
                                      const std::string& path) {
    if (const char* type = yyjson_get_str(yyjson_obj_get(schema, "type"))) {
        if (!has_type(value, type)) {
            return named(path) + " must be " + article(type) + " " + type;
        }
    }
    // The choices must be strings, since the message below builds a std::string from
    // yyjson_get_str, which is null for anything else.
    if (yyjson_val* choices = yyjson_obj_get(schema, "enum")) {
        bool found = false;
        yyjson_arr_iter iter = yyjson_arr_iter_with(choices);
        while (yyjson_val* choice = yyjson_arr_iter_next(&iter)) {
            found = found || yyjson_equals(choice, value);
        }
        if (!found) {
            std::string list;
            iter = yyjson_arr_iter_with(choices);
            while (yyjson_val* choice = yyjson_arr_iter_next(&iter)) {
                list += (list.empty() ? "" : ", ") + std::string(yyjson_get_str(choice));
            }
            return named(path) + " must be one of " + list;
        }
    }
    if (yyjson_is_str(value)) {
        const std::size_t length = yyjson_get_len(value);
        if (std::memchr(yyjson_get_str(value), '\0', length) != nullptr) {
            return named(path) + " must not contain NUL";
        }
        // Any positive minLength asks for a non-empty string and no more; its size is not compared
        // with the length.
        if (const auto least = bound(schema, "minLength"); least && length < 1 && *least > 0) {
            return named(path) + " must not be empty";
        }
    }
    // The limits are chosen by the value's own kind, not by the schema's "type", so they hold for
    // a schema without one. Both ends are allowed: with minimum 1, 1 passes and 0 fails.
    if (const auto number = whole_number_of(value)) {
        if (const auto least = bound(schema, "minimum"); least && *number < *least) {
            return named(path) + " must be " + std::to_string(*least) + " or more";
        }
        if (const auto most = bound(schema, "maximum"); most && *number > *most) {
            return named(path) + " must be " + std::to_string(*most) + " or less";
        }
    }
    if (yyjson_is_arr(value)) {
        const std::size_t size = yyjson_arr_size(value);
        if (const auto least = bound(schema, "minItems"); least && size < std::size_t(*least)) {
            return named(path) + " must have at least " + std::to_string(*least) +
                   (*least == 1 ? " item" : " items");
        }
        if (const auto most = bound(schema, "maxItems"); most && size > std::size_t(*most)) {
            return named(path) + " must have at most " + std::to_string(*most) + " items";
        }
        if (yyjson_val* items = yyjson_obj_get(schema, "items")) {
            std::size_t index = 0;
            yyjson_arr_iter iter = yyjson_arr_iter_with(value);
            while (yyjson_val* item = yyjson_arr_iter_next(&iter)) {
                // The third item of "ids" is reported as "ids[2]", and a member inside it as
                // "ids[2].name".
                const std::string at = path + "[" + std::to_string(index++) + "]";
                if (auto problem = problem_at(items, item, at)) return problem;
            }
        }
    }
    if (yyjson_is_obj(value)) return object_problem(schema, value, path);
    return std::nullopt;
}

std::optional<std::string> object_problem(yyjson_val* schema, yyjson_val* value,
                                          const std::string& path) {
    yyjson_val* properties = yyjson_obj_get(schema, "properties");
    const std::string prefix = path.empty() ? "" : path + ".";
    yyjson_arr_iter required = yyjson_arr_iter_with(yyjson_obj_get(schema, "required"));
    // Only presence counts here: a member set to null is present and is left to the type check.
    // Missing members are reported before unknown or faulty ones.
    while (yyjson_val* name = yyjson_arr_iter_next(&required)) {
        if (yyjson_obj_get(value, yyjson_get_str(name)) == nullptr) {
            return named(prefix + yyjson_get_str(name)) + " is required";
        }
    }
    // Only a literal false closes the object; otherwise members the schema does not list pass
    // unchecked.
    const bool closed = yyjson_is_false(yyjson_obj_get(schema, "additionalProperties"));
    yyjson_obj_iter iter = yyjson_obj_iter_with(value);
    while (yyjson_val* key = yyjson_obj_iter_next(&iter)) {
        // The key is taken with its length so that one with a NUL inside is compared whole and not
        // mistaken for the shorter name before it.
        const std::string name(yyjson_get_str(key), yyjson_get_len(key));
        yyjson_val* property = yyjson_obj_getn(properties, name.data(), name.size());
        if (property == nullptr) {
            if (closed) return named(prefix + name) + " is not known";
            continue;
        }
        if (auto problem = problem_at(property, yyjson_obj_iter_get_val(key), prefix + name)) {
            return problem;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<long long> whole_number_of(yyjson_val* value) {
    if (yyjson_is_int(value)) {
        if (yyjson_is_sint(value)) return yyjson_get_sint(value);
        const std::uint64_t u = yyjson_get_uint(value);
        // An unsigned value such as 9223372036854775808 would turn negative in the cast below.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (!yyjson_is_raw(value) || !is_whole_text(yyjson_get_raw(value))) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would reject a good number.
    errno = 0;
    const long long number = std::strtoll(yyjson_get_raw(value), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return number;
}

std::optional<std::string> schema_problem(yyjson_val* schema, yyjson_val* value) {
    return problem_at(schema, value, "");
}

}  // namespace synods_cli
