// Reply writing shared by the API families: the envelope and the counters.
#include <charconv>
#include <cstdlib>
#include <memory>

#include "api_internal.h"

namespace synods_sim::api {
namespace {

// The same as the writer would produce, for when even writing fails.
constexpr std::string_view kWriteFailedReply = R"({"error":{"code":100},"success":false})";

using WrittenText = std::unique_ptr<char, decltype(&std::free)>;

}  // namespace

void add_text(yyjson_mut_doc* doc, yyjson_mut_val* obj, const char* key, std::string_view text) {
    yyjson_mut_obj_add_strn(doc, obj, key, text.data(), text.size());
}

void add_counter(Call& call, yyjson_mut_val* obj, const char* key, std::int64_t value) {
    if (!call.state.settings.string_counters) {
        yyjson_mut_obj_add_int(call.doc, obj, key, value);
        return;
    }
    char text[24];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    yyjson_mut_obj_add_strncpy(call.doc, obj, key, text, static_cast<std::size_t>(end - text));
}

std::string write_reply(Call& call, int code) {
    yyjson_mut_doc* doc = call.doc;
    yyjson_mut_val* root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    if (code == 0) {
        if (call.data) yyjson_mut_obj_add_val(doc, root, "data", call.data);
    } else {
        yyjson_mut_val* error = yyjson_mut_obj(doc);
        yyjson_mut_obj_add_int(doc, error, "code", code);
        if (code == kRequiredField) {
            yyjson_mut_val* errors = yyjson_mut_obj(doc);
            add_text(doc, errors, "name", call.error_field);
            yyjson_mut_obj_add_str(doc, errors, "reason", "required");
            yyjson_mut_obj_add_val(doc, error, "errors", errors);
        }
        yyjson_mut_obj_add_val(doc, root, "error", error);
    }
    yyjson_mut_obj_add_bool(doc, root, "success", code == 0);
    std::size_t length = 0;
    // Titles in a legacy encoding go out as their bytes, as a NAS sends them.
    const WrittenText text(yyjson_mut_write(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, &length),
                           &std::free);
    if (!text) return write_failed_reply();
    return std::string(text.get(), length);
}

std::string write_failed_reply() {
    return std::string(kWriteFailedReply);
}

}  // namespace synods_sim::api
