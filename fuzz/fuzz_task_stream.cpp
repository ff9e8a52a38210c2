// A listing's reply read as a stream against the same reply parsed whole, as
// listings were read before: the first input byte picks where the stream is
// cut in two (the second piece fed as the body's last, the first by the
// scanner), the rest is the reply. Both must parse or fail alike, hand over
// the same elements of data.tasks (written as the same records) and leave an
// envelope that answers as the whole reply does. The scanner alone, fed a
// byte at a time, must agree too.
#include <yyjson.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "synology/core/core.h"
#include "synology/core/utf8.h"
#include "synology/tasks/task_stream.h"
#include "synology/tasks/task_writer.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Outcome {
    bool parsed = false;
    std::vector<std::string> records;
    bool ok = false;
    int code = 0;
    bool operator==(const Outcome& o) const {
        return parsed == o.parsed && records == o.records && ok == o.ok && code == o.code;
    }
};

std::string record_of(yyjson_val* element) {
    if (!yyjson_is_obj(element)) return std::to_string(yyjson_get_type(element));
    synods::http::Buffer out;
    synods::append_task_details(out, element);
    return std::string(out.data() ? out.data() : "", out.size());
}

void collect(void* context, yyjson_val* element) {
    static_cast<std::vector<std::string>*>(context)->push_back(record_of(element));
}

Outcome whole(const char* bytes, std::size_t len) {
    Outcome out;
    synods::http::Buffer body;
    if (!body.append(bytes, len)) return out;
    body.clear_spare();
    synods::mend_lone_surrogates(body.data(), body.size());
    synods::DocPtr doc(
        yyjson_read_opts(body.data(), body.size(), synods::kReplyReadFlags, nullptr, nullptr));
    if (!doc) return out;
    out.parsed = true;
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    yyjson_val* tasks = synods::member(synods::member(root, "data"), "tasks");
    std::size_t i, n;
    yyjson_val* task;
    if (yyjson_is_arr(tasks)) {
        yyjson_arr_foreach(tasks, i, n, task) out.records.push_back(record_of(task));
    }
    out.ok = synods::envelope_ok(root, &out.code);
    return out;
}

Outcome finished(synods::TaskStream& stream, Outcome& out) {
    yyjson_read_err error{};
    synods::DocPtr doc = stream.finish(&error);
    if (!doc) return Outcome{};
    out.parsed = true;
    out.ok = synods::envelope_ok(yyjson_doc_get_root(doc.get()), &out.code);
    return out;
}

Outcome streamed(const char* bytes, std::size_t len, std::size_t cut) {
    Outcome out;
    synods::TaskStream stream(collect, &out.records);
    stream.feed(bytes, cut);
    stream.feed_last(bytes + cut, len - cut);
    return finished(stream, out);
}

Outcome scanned(const char* bytes, std::size_t len) {
    Outcome out;
    synods::TaskStream stream(collect, &out.records);
    for (std::size_t i = 0; i < len; ++i) stream.feed(bytes + i, 1);
    return finished(stream, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    const char* reply = reinterpret_cast<const char*>(data + 1);
    const std::size_t len = size - 1;
    const Outcome expected = whole(reply, len);
    check(streamed(reply, len, len ? data[0] % (len + 1) : 0) == expected);
    check(scanned(reply, len) == expected);
    return 0;
}
