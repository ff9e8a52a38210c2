// The calling thread's result text: a copy, or a text the writer made,
// handed over whole. Released with the thread.
#include "synology/results.h"

#include <cstring>
#include <new>
#include <string>

namespace synods {

const char kEmptyObject[] = "{}";
const char kEmptyList[] = "[]";
const char kEmptyText[] = "";

namespace {

thread_local std::string tl_json_buffer;
thread_local CharPtr tl_written;

}  // namespace

const char* set_result(const char* text, std::size_t len) {
    tl_json_buffer.assign(text, len);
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

const char* write_result(yyjson_mut_doc* doc) {
    std::size_t len = 0;
    char* text = yyjson_mut_write_opts(doc, 0, nullptr, &len, nullptr);
    return adopt_result(text, len);
}

const char* write_result(yyjson_val* val, const char* fallback) {
    if (!val) return set_result(fallback, std::strlen(fallback));
    std::size_t len = 0;
    char* text = yyjson_val_write_opts(val, 0, nullptr, &len, nullptr);
    return adopt_result(text, len);
}

}  // namespace synods
