// The listing's stream against the whole reply: fed in every split, it must
// hand over the same elements (written as the same records) and leave an
// envelope that answers as the whole reply does, or fail exactly when the
// whole reply fails to parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synology/core/core.h"
#include "synology/core/utf8.h"
#include "synology/tasks/task_stream.h"
#include "synology/tasks/task_writer.h"

namespace {

// What a reply reads as: the records of data.tasks and what the envelope
// says, or "fails".
struct Outcome {
    bool parsed = false;
    std::vector<std::string> records;  // one per element, "-" for non-objects
    bool ok = false;
    int code = 0;
    std::string rest;  // the rest of the reply, written

    bool operator==(const Outcome& o) const {
        return parsed == o.parsed && records == o.records && ok == o.ok && code == o.code;
    }
};

std::string record_of(yyjson_val* task) {
    if (!yyjson_is_obj(task)) return "-";
    synods::http::Buffer out;
    synods::append_task_details(out, task);
    return std::string(out.data(), out.size());
}

Outcome whole(const std::string& reply) {
    synods::http::Buffer body;
    EXPECT_TRUE(body.append(reply.data(), reply.size()));
    body.clear_spare();
    synods::mend_lone_surrogates(body.data(), body.size());
    synods::DocPtr doc(
        yyjson_read_opts(body.data(), body.size(), synods::kReplyReadFlags, nullptr, nullptr));
    Outcome out;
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

void collect(void* context, yyjson_val* element) {
    static_cast<std::vector<std::string>*>(context)->push_back(record_of(element));
}

// Fed in the pieces that the cut points give.
Outcome streamed(const std::string& reply, const std::vector<std::size_t>& cuts) {
    Outcome out;
    synods::TaskStream stream(collect, &out.records);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        stream.feed(reply.data() + from, cut - from);
        from = cut;
    }
    // The last piece as the library feeds a body it holds whole: yyjson
    // finds the end of each element that starts in it.
    stream.feed_last(reply.data() + from, reply.size() - from);
    yyjson_read_err error{};
    synods::DocPtr doc = stream.finish(&error);
    if (!doc) {
        out.records.clear();
        return out;
    }
    out.parsed = true;
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    out.ok = synods::envelope_ok(root, &out.code);
    char* rest = yyjson_val_write(root, 0, nullptr);
    out.rest = rest ? rest : "";
    std::free(rest);
    return out;
}

// Byte by byte, the scanner alone finds every element.
Outcome scanned(const std::string& reply) {
    Outcome out;
    synods::TaskStream stream(collect, &out.records);
    for (char c : reply) stream.feed(&c, 1);
    yyjson_read_err error{};
    synods::DocPtr doc = stream.finish(&error);
    if (!doc) {
        out.records.clear();
        return out;
    }
    out.parsed = true;
    out.ok = synods::envelope_ok(yyjson_doc_get_root(doc.get()), &out.code);
    return out;
}

void expect_every_split(const std::string& reply) {
    const Outcome expected = whole(reply);
    EXPECT_TRUE(streamed(reply, {}) == expected) << reply;
    EXPECT_TRUE(scanned(reply) == expected) << "scanned: " << reply;
    for (std::size_t cut = 1; cut < reply.size(); ++cut) {
        ASSERT_TRUE(streamed(reply, {cut}) == expected) << "cut at " << cut << ": " << reply;
    }
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < reply.size(); ++cut) every.push_back(cut);
    EXPECT_TRUE(streamed(reply, every) == expected) << "byte by byte: " << reply;
}

const char kSample[] =
    "{\"d\\u0061ta\":{\"total\":4,\"tasks\":["
    "{\"id\":\"dbid_1\",\"title\":\"a \\\"[quoted]\\\" {x} \\\\\",\"status\":\"downloading\","
    "\"size\":1000,\"additional\":{\"transfer\":{\"size_downloaded\":250,"
    "\"speed_download\":5},\"detail\":{\"uri\":\"u\\ud800\\ud83d\\ude00\"},"
    "\"file\":[{\"filename\":\"f]\",\"size\":\"7\"},3],\"peer\":[{\"progress\":0.1}]}},"
    " 42 , \"text\" ,null,[{\"id\":\"nested\"}],-1.5e3,true,"
    "{\"id\":\"caf\xe9\",\"size\":123456789012345678901234567890,\"title\":\"ab\\u0000cd\"},"
    "{\"id\":\"dup\",\"id\":\"second\",\"size\":1e400}\n]},"
    "\"data\":{\"tasks\":[{\"id\":\"not the first data\"}]},"
    "\"success\":true,\"error\":{\"code\":7}}";

TEST(TaskStream, EverySplitReadsAsTheWholeReply) {
    expect_every_split(kSample);
    const Outcome sample = whole(kSample);
    ASSERT_TRUE(sample.parsed);
    EXPECT_EQ(sample.records.size(), 9u);
    EXPECT_EQ(streamed(kSample, {}).rest,
              R"({"data":{"total":4,"tasks":[]},"data":{"tasks":[{"id":"not the first data"}]},)"
              R"("success":true,"error":{"code":7}})");
    for (const char* reply : {
             // The envelope before data, after it, and refusing.
             R"({"success":true,"data":{"tasks":[{"id":"a"}]}})",
             R"({"data":{"tasks":[{"id":"a"},{"id":"b"}]},"success":false,"error":{"code":105}})",
             // Where the list is not the first data's tasks, nothing is taken.
             R"({"data":5,"data":{"tasks":[{"id":"a"}]},"success":true})",
             R"({"data":{"tasks":{"id":"a"},"tasks":[{"id":"b"}]},"success":true})",
             R"({"x":{"data":{"tasks":[{"id":"a"}]}},"success":true})",
             R"([{"data":{"tasks":[{"id":"a"}]}}])",
             // Keys are compared as decoded: an escape spells a name or another one.
             R"({"success":true,"d\u0061ta":{"t\u0061sks":[{"id":"a"}]}})",
             R"({"success":true,"d\u0061\ta":{"tasks":[{"id":"a"}]},"data":{"tasks":[7]}})",
             R"({"success":true,"data":{"task\s":[{"id":"a"}],"tasks\n":[1],"tasks":[2]}})",
             R"({"success":true,"data":{"tasks":[]}})",
             R"( {"success" : true , "data" : { "tasks" : [ ] } } )",
             // Malformed: between the elements, in them, and around them.
             R"({"success":true,"data":{"tasks":[{"id":"a"},]}})",
             R"({"success":true,"data":{"tasks":[,{"id":"a"}]}})",
             R"({"success":true,"data":{"tasks":[{"id":"a"} {"id":"b"}]}})",
             R"({"success":true,"data":{"tasks":[{"id":"a"}}]}})",
             R"({"success":true,"data":{"tasks":[{"id":"a\q"}]}})",
             R"({"success":true,"data":{"tasks":[01]}})",
             R"({"success":true,"data":{"tasks":[tru]}})",
             R"({"success":true,"data":{"tasks":[1"a"]}})",
             R"({"success":true,"data":{"tasks":[{"id":"a"}]}} x)",
             R"({"success":true,"data":{"tasks":[{"id":"a"}]})",
             R"({"success":true,"data":{"tasks" [{"id":"a"}]}})",
             R"({"success":true,"data":{"tasks":[{"id":"a"}])",
             "{\"success\":true,\"data\":{\"tasks\":[{\"id\":\"a\x01\"}]}}",
             "",
             "   ",
         }) {
        expect_every_split(reply);
    }
    // Elements longer than the window yyjson is first given, a number among
    // them, so that the window cuts them.
    expect_every_split(R"({"success":true,"data":{"tasks":[{"id":"a"},{"id":"b","title":")" +
                       std::string(5000, 'x') + R"("},)" + std::string(3000, '7') +
                       R"(,{"id":"c"},)" + std::string(4000, '8') + "]}}");
}

}  // namespace
