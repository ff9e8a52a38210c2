// The calling thread's result text: a copy, or a text the writer made,
// handed over whole. Released with the thread.
#include "synology/core/results.h"

#include <cstring>
#include <new>
#include <string>

#include "synology/core/utf8.h"

namespace synods {

const char kEmptyObject[] = "{}";
const char kEmptyList[] = "[]";
const char kEmptyText[] = "";

namespace {

thread_local std::string tl_json_buffer;
thread_local CharPtr tl_written;

// The two buffers results are built in, and which holds the result now.
struct Builders {
    static constexpr int kNone = -1;  // the result is in one of the texts above
    static constexpr std::size_t kSlack = 4 * 1024 * 1024;
    static constexpr int kRemembered = 4;

    http::Buffer slots[2];
    int current = kNone;
    // What the last calls needed: beyond it and kSlack, capacity is let go.
    std::size_t needs[kRemembered] = {};
    int next_need = 0;

    std::size_t recent_need() const {
        std::size_t most = 0;
        for (std::size_t n : needs) most = n > most ? n : most;
        return most;
    }
};
thread_local Builders tl_builders;

}  // namespace

const char* set_result(const char* text, std::size_t len) {
    tl_json_buffer.clear();
    append_utf8(tl_json_buffer, text, len);
    tl_written.reset();
    tl_builders.current = Builders::kNone;
    return tl_json_buffer.c_str();
}

const char* adopt_result(char* text) {
    CharPtr owned(text);
    if (!owned) throw std::bad_alloc();
    tl_written = std::move(owned);
    tl_builders.current = Builders::kNone;
    return tl_written.get();
}

http::Buffer& result_builder() {
    http::Buffer& spare = tl_builders.slots[tl_builders.current == 0 ? 1 : 0];
    spare.truncate(0);
    return spare;
}

const char* publish_result(http::Buffer& built) {
    Builders& b = tl_builders;
    const int slot = &built == &b.slots[0] ? 0 : 1;
    // The spare bytes after the text take its NUL.
    if (!built.reserve(built.size())) throw std::bad_alloc();
    built.data()[built.size()] = '\0';
    b.needs[b.next_need] = built.size();
    b.next_need = (b.next_need + 1) % Builders::kRemembered;
    tl_written.reset();
    b.current = slot;
    // The other buffer held the result before; it is kept for the next call
    // unless it is far larger than the last calls needed.
    http::Buffer& other = b.slots[1 - slot];
    if (other.capacity() > b.recent_need() + Builders::kSlack) other = http::Buffer();
    return built.data();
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
    if (!text || utf8_valid_prefix(text, len) == len) return adopt_result(text);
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
