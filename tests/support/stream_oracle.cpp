// The whole-document oracle of the task stream, and the stream's collectors.
#include "support/stream_oracle.h"

#include <yyjson.h>

#include <cstdlib>

#include "synology/core/core.h"
#include "synology/core/utf8.h"
#include "synology/tasks/task_writer.h"

namespace oracle {

namespace {

std::string text_of(const synods::http::Buffer& out) {
    // Building a std::string from a null pointer is undefined, so a null data() is replaced by "".
    return std::string(out.data() ? out.data() : "", out.size());
}

std::string written(yyjson_val* element, bool records) {
    // An element that is no object is recorded as its yyjson type number: a string gives "5", a
    // null "2".
    if (!yyjson_is_obj(element)) return std::to_string(yyjson_get_type(element));
    synods::http::Buffer out;
    if (records) {
        synods::append_flattened_task(out, element);
    } else {
        synods::append_task_details(out, element);
    }
    return text_of(out);
}

void collect(void* context, yyjson_val* element) {
    static_cast<std::vector<std::string>*>(context)->push_back(written(element, false));
}

void collect_record(void* context, yyjson_val* element) {
    static_cast<std::vector<std::string>*>(context)->push_back(written(element, true));
}

// Takes a task that has no yyjson element; its text must match what written() gives for the same
// task with records set.
void collect_fields(void* context, const synods::TaskFields& task) {
    synods::http::Buffer out;
    synods::append_record(out, synods::record_of(task));
    static_cast<std::vector<std::string>*>(context)->push_back(text_of(out));
}

}  // namespace

Outcome whole(const char* bytes, std::size_t len, bool records) {
    Outcome out;
    synods::http::Buffer body;
    if (!body.append(bytes, len)) return out;
    body.clear_spare();
    // Mending writes into the buffer, so it works on the copy in body, before the parse.
    synods::mend_lone_surrogates(body.data(), body.size());
    synods::DocPtr doc(
        yyjson_read_opts(body.data(), body.size(), synods::kReplyReadFlags, nullptr, nullptr));
    if (!doc) return out;
    out.parsed = true;
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    yyjson_val* tasks = synods::member(synods::member(root, "data"), "tasks");
    std::size_t i, n;
    yyjson_val* task;
    // With data.tasks missing or not an array, records stays empty while parsed is still true.
    if (yyjson_is_arr(tasks)) {
        yyjson_arr_foreach(tasks, i, n, task) out.records.push_back(written(task, records));
    }
    out.ok = synods::envelope_ok(root, &out.code);
    return out;
}

// The stream is given a pointer to out.records, so out must outlive it and stay in place.
synods::TaskStream stream_into(Outcome& out, bool records) {
    return records ? synods::TaskStream(collect_record, &out.records, collect_fields)
                   : synods::TaskStream(collect, &out.records);
}

Outcome finished(synods::TaskStream& stream, Outcome& out, std::string* rest) {
    yyjson_read_err error{};
    synods::DocPtr doc = stream.finish(&error);
    // A fresh Outcome drops the records collected before the failure, so it equals what whole()
    // returns for a reply that does not parse.
    if (!doc) return Outcome{};
    out.parsed = true;
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    out.ok = synods::envelope_ok(root, &out.code);
    if (rest) {
        char* text = yyjson_val_write(root, 0, nullptr);
        *rest = text ? text : "";
        std::free(text);
    }
    return out;
}

}  // namespace oracle
