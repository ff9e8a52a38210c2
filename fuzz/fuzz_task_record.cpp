// Feeds arbitrary JSON, parsed in place as replies are, to the flattened task
// record: every element of an array, or the value itself, must give a record
// that writes as an object of 23 members, and the record written straight as
// text must be byte for byte what writing its document gives.
#include <yyjson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "http_client/reply_parser.h"
#include "synology/core.h"
#include "synology/task_record.h"

namespace {

constexpr std::size_t kRecordMembers = 23;

struct FreeText {
    void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_same_text(yyjson_mut_val* rec, yyjson_val* task) {
    std::size_t len = 0;
    const Text written(yyjson_mut_val_write_opts(rec, 0, nullptr, &len, nullptr));
    check(written != nullptr);
    synods::http::Buffer direct;
    check(synods::append_flattened_task(direct, task));
    check(direct.size() == len && std::memcmp(direct.data(), written.get(), len) == 0);
}

void add_record(yyjson_mut_doc* out, yyjson_mut_val* list, yyjson_val* task) {
    yyjson_mut_val* rec = synods::build_flattened_task_val(out, task);
    check(rec != nullptr && yyjson_mut_obj_size(rec) == kRecordMembers);
    check_same_text(rec, task);
    check(yyjson_mut_arr_append(list, rec));
}

// The written list must read back as as many objects of 23 members.
void check_written(yyjson_mut_doc* out, std::size_t records) {
    std::size_t len = 0;
    const Text text(yyjson_mut_write_opts(out, 0, nullptr, &len, nullptr));
    check(text != nullptr);
    synods::DocPtr back(yyjson_read_opts(text.get(), len, 0, nullptr, nullptr));
    yyjson_val* list = yyjson_doc_get_root(back.get());
    check(yyjson_is_arr(list) && yyjson_arr_size(list) == records);
    std::size_t i = 0, max = 0;
    yyjson_val* rec = nullptr;
    yyjson_arr_foreach(list, i, max, rec) {
        check(yyjson_is_obj(rec) && yyjson_obj_size(rec) == kRecordMembers);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    synods::http::Buffer reply;
    if (!reply.append(reinterpret_cast<const char*>(data), size)) return 0;
    reply.clear_spare();
    synods::DocPtr in(
        yyjson_read_opts(reply.data(), reply.size(), YYJSON_READ_INSITU, nullptr, nullptr));
    if (!in) return 0;
    synods::MutDocPtr out(yyjson_mut_doc_new(nullptr));
    yyjson_mut_val* list = yyjson_mut_arr(out.get());
    check(list != nullptr);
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
