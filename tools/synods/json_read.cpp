// The owning JSON document and the lenient member reads of the library's results.
#include "json_read.h"

#include <cstdlib>

#include "cli.h"
#include "format.h"

namespace synods_cli {
namespace {

struct TextFree {
    void operator()(char* text) const { std::free(text); }
};

std::string written(yyjson_val* value) {
    std::unique_ptr<char, TextFree> text(yyjson_val_write(value, 0, nullptr));
    return text ? std::string(text.get()) : std::string();
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::string value_for_people(const std::string& key, yyjson_val* value) {
    if (yyjson_is_str(value)) return yyjson_get_str(value);
    if (yyjson_is_bool(value)) return yyjson_get_bool(value) ? "yes" : "no";
    if (yyjson_is_int(value) && starts_with(key, "speed_")) {
        return human_speed(yyjson_get_sint(value));
    }
    return written(value);
}

// Deeper than this, what is left of an object shows as "{…}": a key of thousands of parts
// helps no reader, and every other key would be padded to its width.
constexpr std::size_t kDeepest = 32;

// Walks the objects with a stack of iterators instead of recursing, so that a reply nested
// thousands deep needs neither a deep call stack nor a copy of the key's prefix per level:
// one prefix grows and shrinks as the walk goes in and out.
void flatten_into(std::vector<std::pair<std::string, std::string>>& out, yyjson_val* root) {
    struct Level {
        yyjson_obj_iter iter;
        std::size_t prefix_size;
    };
    std::vector<Level> levels;
    std::string prefix;
    levels.push_back({yyjson_obj_iter_with(root), 0});
    while (!levels.empty()) {
        yyjson_val* key = yyjson_obj_iter_next(&levels.back().iter);
        if (key == nullptr) {
            prefix.resize(levels.back().prefix_size);
            levels.pop_back();
            continue;
        }
        yyjson_val* value = yyjson_obj_iter_get_val(key);
        const char* name = yyjson_get_str(key);
        if (!yyjson_is_obj(value) || yyjson_obj_size(value) == 0) {
            out.emplace_back(prefix + name, value_for_people(name, value));
        } else if (levels.size() >= kDeepest) {
            out.emplace_back(prefix + name, "{\u2026}");
        } else {
            const std::size_t size = prefix.size();
            prefix.append(name).append(".");
            levels.push_back({yyjson_obj_iter_with(value), size});
        }
    }
}

}  // namespace

Doc parse_json(const char* text) {
    Doc doc(yyjson_read(text, std::char_traits<char>::length(text), 0));
    if (!doc) throw Failure("the library returned text that is not JSON");
    return doc;
}

std::string text_member(yyjson_val* object, const char* key) {
    const char* text = yyjson_get_str(yyjson_obj_get(object, key));
    return text ? text : "";
}

std::int64_t int_member(yyjson_val* object, const char* key) {
    yyjson_val* value = yyjson_obj_get(object, key);
    return yyjson_is_int(value) ? yyjson_get_sint(value) : 0;
}

double real_member(yyjson_val* object, const char* key) {
    yyjson_val* value = yyjson_obj_get(object, key);
    return yyjson_is_num(value) ? yyjson_get_num(value) : 0.0;
}

std::vector<std::pair<std::string, std::string>> flatten_for_people(yyjson_val* object) {
    std::vector<std::pair<std::string, std::string>> out;
    if (yyjson_is_obj(object)) flatten_into(out, object);
    return out;
}

std::string json_string(const std::string& text) {
    yyjson_mut_doc* raw = yyjson_mut_doc_new(nullptr);
    if (raw == nullptr) throw std::bad_alloc();
    std::unique_ptr<yyjson_mut_doc, decltype(&yyjson_mut_doc_free)> doc(raw, yyjson_mut_doc_free);
    yyjson_mut_val* value = yyjson_mut_strncpy(raw, text.data(), text.size());
    std::unique_ptr<char, TextFree> out(yyjson_mut_val_write(value, 0, nullptr));
    if (!out) throw std::bad_alloc();
    return out.get();
}

}  // namespace synods_cli
