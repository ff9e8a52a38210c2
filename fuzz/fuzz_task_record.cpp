// Feeds arbitrary JSON, read as replies are (in place, lone surrogate
// escapes mended, invalid UTF-8 and huge numbers taken), to the task record
// and the task in full: for every element of an array, or the value itself,
// the text written straight must be byte for byte what writing a document of
// the same members gives, must be well-formed UTF-8, and must read back as an
// object of 23 members (26 in full: the record, files, trackers, peers).
#include <yyjson.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../tests/support/record_document.h"
#include "fuzz_target.h"
#include "http_client/buffer.h"
#include "synology/core/core.h"
#include "synology/core/utf8.h"
#include "synology/tasks/task_writer.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_object(const std::string& text, std::size_t members) {
    check(synods::utf8_valid_prefix(text.data(), text.size()) == text.size());
    synods::DocPtr back(yyjson_read(text.data(), text.size(), 0));
    yyjson_val* root = yyjson_doc_get_root(back.get());
    check(yyjson_is_obj(root) && yyjson_obj_size(root) == members);
}

void check_writers(void (*append)(synods::http::Buffer&, yyjson_val*),
                   std::string (*reference)(yyjson_val*), yyjson_val* task, std::size_t members) {
    synods::http::Buffer direct;
    append(direct, task);
    const std::string text(direct.data() ? direct.data() : "", direct.size());
    check(text == reference(task));
    check_object(text, members);
}

void check_task(yyjson_val* task) {
    check_writers(synods::append_flattened_task, reference::record, task, 23);
    check_writers(synods::append_task_details, reference::details, task, 26);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    synods::http::Buffer reply;
    if (!reply.append(reinterpret_cast<const char*>(data), size)) return 0;
    reply.clear_spare();
    synods::mend_lone_surrogates(reply.data(), reply.size());
    synods::DocPtr in(
        yyjson_read_opts(reply.data(), reply.size(), synods::kReplyReadFlags, nullptr, nullptr));
    if (!in) return 0;
    yyjson_val* root = yyjson_doc_get_root(in.get());
    if (yyjson_is_arr(root)) {
        std::size_t i = 0, max = 0;
        yyjson_val* task = nullptr;
        yyjson_arr_foreach(root, i, max, task) {
            check_task(task);
        }
    } else {
        check_task(root);
    }
    return 0;
}
