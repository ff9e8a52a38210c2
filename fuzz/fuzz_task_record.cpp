// Feeds arbitrary JSON to the flattened task record: every element of an
// array, or the value itself, must give a record that writes as an object of
// 23 members.
#include <yyjson.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "synology/core.h"
#include "synology/task_record.h"

namespace {

constexpr std::size_t kRecordMembers = 23;

struct FreeText {
    void operator()(char* p) const { std::free(p); }
};

void add_record(yyjson_mut_doc* out, yyjson_mut_val* list, yyjson_val* task) {
    yyjson_mut_val* rec = synods::build_flattened_task_val(out, task);
    if (!rec || yyjson_mut_obj_size(rec) != kRecordMembers) __builtin_trap();
    if (!yyjson_mut_arr_append(list, rec)) __builtin_trap();
}

// The written list must read back as as many objects of 23 members.
void check_written(yyjson_mut_doc* out, std::size_t records) {
    std::size_t len = 0;
    std::unique_ptr<char, FreeText> text(yyjson_mut_write_opts(out, 0, nullptr, &len, nullptr));
    if (!text) __builtin_trap();
    synods::DocPtr back(yyjson_read_opts(text.get(), len, 0, nullptr, nullptr));
    yyjson_val* list = yyjson_doc_get_root(back.get());
    if (!yyjson_is_arr(list) || yyjson_arr_size(list) != records) __builtin_trap();
    std::size_t i = 0, max = 0;
    yyjson_val* rec = nullptr;
    yyjson_arr_foreach(list, i, max, rec) {
        if (!yyjson_is_obj(rec) || yyjson_obj_size(rec) != kRecordMembers) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    synods::DocPtr in(yyjson_read_opts(const_cast<char*>(reinterpret_cast<const char*>(data)), size,
                                       0, nullptr, nullptr));
    if (!in) return 0;
    synods::MutDocPtr out(yyjson_mut_doc_new(nullptr));
    yyjson_mut_val* list = yyjson_mut_arr(out.get());
    if (!list) __builtin_trap();
    yyjson_mut_doc_set_root(out.get(), list);

    yyjson_val* root = yyjson_doc_get_root(in.get());
    if (yyjson_is_arr(root)) {
        std::size_t i = 0, max = 0;
        yyjson_val* task = nullptr;
        yyjson_arr_foreach(root, i, max, task) {
            add_record(out.get(), list, task);
        }
    } else {
        add_record(out.get(), list, root);
    }
    check_written(out.get(), yyjson_mut_arr_size(list));
    return 0;
}
