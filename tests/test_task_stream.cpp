// The listing's stream against the whole reply: fed in every split, it must
// hand over the same elements (written as the same records) and leave an
// envelope that answers as the whole reply does, or fail exactly when the
// whole reply fails to parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stream_oracle.h"

namespace {

using oracle::Outcome;

Outcome whole(const std::string& reply, bool records) {
    return oracle::whole(reply.data(), reply.size(), records);
}

// Fed in the pieces that the cut points give. rest, when given, takes the
// rest of the reply as the stream leaves it.
Outcome streamed(const std::string& reply, const std::vector<std::size_t>& cuts, bool records,
                 std::string* rest = nullptr) {
    Outcome out;
    synods::TaskStream stream = oracle::stream_into(out, records);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        stream.feed(reply.data() + from, cut - from);
        from = cut;
    }
    // The last piece as the library feeds a body it holds whole: yyjson
    // finds the end of each element that starts in it.
    stream.feed_last(reply.data() + from, reply.size() - from);
    return oracle::finished(stream, out, rest);
}

// Byte by byte, the scanner alone finds every element.
Outcome scanned(const std::string& reply, bool records) {
    Outcome out;
    synods::TaskStream stream = oracle::stream_into(out, records);
    for (char c : reply) stream.feed(&c, 1);
    return oracle::finished(stream, out);
}

void expect_every_split(const std::string& reply) {
    for (const bool records : {false, true}) {
        const Outcome expected = whole(reply, records);
        EXPECT_TRUE(streamed(reply, {}, records) == expected) << reply;
        EXPECT_TRUE(scanned(reply, records) == expected) << "scanned: " << reply;
        for (std::size_t cut = 1; cut < reply.size(); ++cut) {
            ASSERT_TRUE(streamed(reply, {cut}, records) == expected)
                << "cut at " << cut << ": " << reply;
        }
        std::vector<std::size_t> every;
        for (std::size_t cut = 1; cut < reply.size(); ++cut) every.push_back(cut);
        EXPECT_TRUE(streamed(reply, every, records) == expected) << "byte by byte: " << reply;
    }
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
    const Outcome sample = whole(kSample, false);
    ASSERT_TRUE(sample.parsed);
    EXPECT_EQ(sample.records.size(), 9u);
    std::string rest;
    streamed(kSample, {}, false, &rest);
    EXPECT_EQ(rest,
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
    // Plain tasks, read from their bytes, against the same tasks read by
    // yyjson: every member of a record, the first of each name, the wrong
    // kinds, the integers at the edge of what is read so, and what is left
    // to yyjson (a real, "-0", an escape, a control byte, deep nesting).
    const std::string deep = std::string(17, '[') + std::string(17, ']');
    for (const std::string& tasks : {
             std::string(R"({"id":"dbid_2","type":"bt","username":"admin","title":"p-2.mp4",)"
                         R"("size":2505211989,"status":"downloading","additional":{"detail":{)"
                         R"("completed_time":0,"connected_leechers":12,"connected_peers":30,)"
                         R"("connected_seeders":18,"create_time":1697495880,"destination":"m",)"
                         R"("priority":"auto","started_time":1698441556,"total_peers":283,)"
                         R"("uri":"magnet:?xt=urn:btih:c9&dn=p","waiting_seconds":0},)"
                         R"("transfer":{"size_downloaded":578703969,"size_uploaded":133680616,)"
                         R"("speed_download":11986660,"speed_upload":4596719}}})"),
             std::string(R"({"status":"error","additional":{"detail":{"error_code":-4294967290}}},)"
                         R"({"status":"ERROR","additional":{"detail":{"error_code":null}}},)"
                         R"({"status":"error","additional":{"detail":7}},)"
                         R"({"status":"error","additional":{"detail":{"error_code":"7"}}})"),
             std::string(
                 R"({"id":"a","id":"b","additional":5,"additional":{"detail":{"uri":"u"}}},)"
                 R"({"additional":{"transfer":{"speed_upload":1},"transfer":{"speed_upload":2},)"
                 R"("detail":[],"detail":{"uri":"x"}},"size":"123"},)"
                 R"({"size":-999999999999999999,"additional":{"transfer":{)"
                 R"("size_downloaded":999999999999999999,"size_uploaded":1000000000000000000}}})"),
             std::string(" {\"id\" :\t\"a\" ,\n\"title\"\r: \"\x7f\xe9\xff\" , \"x\" : [ 1 , "
                         "{\"y\":[]} , true ] } "),
             std::string(
                 R"({"size":0},{"size":-0},{"size":1.5},{"size":1e3},{"size":01},{"id":"a\/b"})"),
             std::string("{\"id\":\"a\x01\"},{\"x\":" + deep + "},{\"id\":tru},{\"id\":truex}"),
             std::string(R"({"speed_download":1,"transfer":{},"Size":3,"sizes":4,"titles":"t"})"),
             // Escapes decoded as yyjson decodes them, names included, and
             // those left to yyjson: surrogates, bad escapes, a text too large.
             std::string(R"({"id":"a\/b\"c\\d\b\f\n\r\t","t\u0069tle":"\u00e9\u20ac\u0000\u0041",)"
                         R"("status":"x\u0041"},{"title":"\ud83d\ude00"},{"title":"\ud800"})"),
             std::string(R"({"title":"\x"})"),
             std::string(R"({"title":"\u12"})"),
             std::string(R"({"title":"\u12g4"})"),
             // Peer counts clamp to 32 bits, whatever digits the reply gave.
             std::string(R"({"additional":{"detail":{"connected_peers":3000000000,)"
                         R"("total_peers":-3000000000,"connected_seeders":2147483647}}})"),
         }) {
        expect_every_split(R"({"success":true,"data":{"tasks":[)" + tasks + "]}}");
    }
    // A text whose decoding does not fit the reader's room is left to
    // yyjson (whole, and cut in two where the escape stands).
    const std::string large =
        R"({"success":true,"data":{"tasks":[{"uri":")" + std::string(70000, 'u') + R"(\/"}]}})";
    for (const bool records : {false, true}) {
        const Outcome expected = whole(large, records);
        ASSERT_TRUE(expected.parsed);
        EXPECT_TRUE(streamed(large, {}, records) == expected);
        EXPECT_TRUE(streamed(large, {large.size() - 8}, records) == expected);
    }
    // Elements longer than the window yyjson is first given, a number among
    // them, so that the window cuts them.
    expect_every_split(R"({"success":true,"data":{"tasks":[{"id":"a"},{"id":"b","title":")" +
                       std::string(5000, 'x') + R"("},)" + std::string(3000, '7') +
                       R"(,{"id":"c"},)" + std::string(4000, '8') + "]}}");
}

}  // namespace
