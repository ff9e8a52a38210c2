// The calling thread's result text: a copy, or a text the writer made,
// handed over whole. Released with the thread.
#include "synology/results.h"

#include <cstring>
#include <new>
#include <string>

#include "synology/utf8.h"

namespace synods {

const char kEmptyObject[] = "{}";
const char kEmptyList[] = "[]";
const char kEmptyText[] = "";

namespace {

thread_local std::string tl_json_buffer;
thread_local CharPtr tl_written;

}  // namespace

const char* set_result(const char* text, std::size_t len) {
    tl_json_buffer.clear();
    append_utf8(tl_json_buffer, text, len);
    tl_written.reset();
    return tl_json_buffer.c_str();
}

const char* adopt_result(char* text, std::size_t) {
    CharPtr owned(text);
    if (!owned) throw std::bad_alloc();
    tl_written = std::move(owned);
    return tl_written.get();
}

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

namespace {

// A written text, with the bytes a reply carried that are not UTF-8 replaced.
const char* adopt_written(char* text, std::size_t len) {
    if (!text || utf8_valid_prefix(text, len) == len) return adopt_result(text, len);
    CharPtr owned(text);
    return set_result(text, len);
}

}  // namespace

const char* write_result(yyjson_mut_doc* doc) {
    std::size_t len = 0;
    char* text =
        yyjson_mut_write_opts(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr, &len, nullptr);
    return adopt_written(text, len);
}

const char* write_result(yyjson_val* val, const char* fallback) {
    if (!val) return set_result(fallback, std::strlen(fallback));
    std::size_t len = 0;
    char* text =
        yyjson_val_write_opts(val, YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr, &len, nullptr);
    return adopt_written(text, len);
}

}  // namespace synods
