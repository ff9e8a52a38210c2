/*
 * Checks the flat JSON record written for one download task: its members and their order, how the
 * derived ones are computed, and how odd text and numbers come out. A test hands task JSON to
 * Record, which parses it through Parsed, has the library append the record to a buffer, compares
 * that text with the reference writer's, then reads it back into a member list for lookups.
 * Building a Record is therefore a check in itself, and some tests rely on it. The test of reals
 * stands apart and compares write_real with yyjson directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/record_document.h"
#include "synology/core/core.h"
#include "synology/core/utf8.h"
#include "synology/tasks/task_writer.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// JSON text parsed as a reply is: in place, lone surrogate escapes mended,
// with the reply's flags.
struct Parsed {
    explicit Parsed(const std::string& json) {
        EXPECT_TRUE(bytes.append(json.data(), json.size()));
        // The in-place read expects zero bytes behind the text, so this has to come before yyjson
        // sees the buffer.
        bytes.clear_spare();
        synods::mend_lone_surrogates(bytes.data(), bytes.size());
        doc.reset(yyjson_read_opts(bytes.data(), bytes.size(), synods::kReplyReadFlags, nullptr,
                                   nullptr));
        EXPECT_TRUE(doc) << json;
    }
    yyjson_val* root() const { return yyjson_doc_get_root(doc.get()); }
    // Declared before doc so that it is destroyed after it: the document's strings point into
    // these bytes.
    synods::http::Buffer bytes;
    synods::DocPtr doc;
};

std::string appended(void (*append)(synods::http::Buffer&, yyjson_val*), yyjson_val* task) {
    synods::http::Buffer out;
    append(out, task);
    // A writer that appended nothing may leave data() null; that becomes an empty string, which
    // the comparisons then report.
    return std::string(out.data() ? out.data() : "", out.size());
}

// The record of a task given as JSON text: its text and each member's key
// and minified value, in order.
struct Record {
    // The parsed task lives only as long as this constructor. Both text and members are copies, so
    // a Record does not depend on it afterwards.
    explicit Record(const std::string& task_json) {
        const Parsed in(task_json);
        text = appended(synods::append_flattened_task, in.root());
        // The text written straight must be the document's writing, byte for byte.
        EXPECT_EQ(text, reference::record(in.root())) << task_json;
        // Flags of 0 make this a strict read, so a record that is not standard JSON in valid UTF-8
        // fails here. members then stays empty and each lookup gives "(missing)".
        synods::DocPtr back(yyjson_read(text.data(), text.size(), 0));
        EXPECT_TRUE(back) << text;
        std::size_t i, n;
        yyjson_val *key, *val;
        yyjson_obj_foreach(yyjson_doc_get_root(back.get()), i, n, key, val) {
            // Values are kept as JSON text, not decoded: a string keeps its quotes and escapes,
            // and 0.0 stays distinct from 0. yyjson_val_write allocates the text, and CharPtr
            // releases it after the copy.
            synods::CharPtr value(yyjson_val_write(val, 0, nullptr));
            members.emplace_back(yyjson_get_str(key), value.get());
        }
    }
    std::string operator[](const std::string& key) const {
        for (const auto& m : members) {
            if (m.first == key) return m.second;
        }
        // This is not JSON, so it can equal no written value and an absent member cannot pass for
        // a present one.
        return "(missing)";
    }
    std::string text;
    Members members;
};

// What a record holds when the task tells nothing. The two ratios are reals and read 0.0, the time
// left is -1, the other numbers are 0 and the texts are empty.
constexpr const char* kDefaults =
    R"({"id":"","title":"","status":"","type":"","size_total":0,"size_downloaded":0,)"
    R"("size_uploaded":0,"speed_download":0,"speed_upload":0,"destination":"","username":"",)"
    R"("create_time":0,"started_time":0,"completed_time":0,"progress":0.0,"eta_seconds":-1,)"
    R"("seed_ratio":0.0,"error_detail":"","uri":"","connected_peers":0,"connected_seeders":0,)"
    R"("connected_leechers":0,"total_peers":0})";

// The derived members follow from the counters: progress is 1000 / 4000 = 0.25, eta_seconds is
// (4000 - 1000) / 300 = 10, and seed_ratio is 2000 / 4000 = 0.5, uploaded over total size and not
// over downloaded. Code 401 gives no error_detail because the status is not an error, and the
// unknown member "extra" is dropped.
TEST(TaskRecord, AFullTaskFlattensToTwentyThreeMembersInOrder) {
    Record r(R"({"id":"dbid_7","title":"Big \"file\"","status":"downloading","type":"bt",)"
             R"("username":"admin","size":4000,"extra":1,"additional":{)"
             R"("transfer":{"size_downloaded":1000,"size_uploaded":2000,"speed_download":300,)"
             R"("speed_upload":40},"detail":{"destination":"video/new","uri":"magnet:?xt=1",)"
             R"("create_time":1341210005,"started_time":1341210010,"completed_time":0,)"
             R"("connected_peers":5,"connected_seeders":3,"connected_leechers":2,)"
             R"("total_peers":9,"error_code":401}}})");
    EXPECT_EQ(r.text, R"({"id":"dbid_7","title":"Big \"file\"","status":"downloading","type":"bt",)"
                      R"("size_total":4000,"size_downloaded":1000,"size_uploaded":2000,)"
                      R"("speed_download":300,"speed_upload":40,"destination":"video/new",)"
                      R"("username":"admin","create_time":1341210005,"started_time":1341210010,)"
                      R"("completed_time":0,"progress":0.25,"eta_seconds":10,"seed_ratio":0.5,)"
                      R"("error_detail":"","uri":"magnet:?xt=1","connected_peers":5,)"
                      R"("connected_seeders":3,"connected_leechers":2,"total_peers":9})");
    EXPECT_EQ(r.members.size(), 23u);
}

TEST(TaskRecord, AnythingButATaskObjectGivesTheDefaults) {
    for (const char* task : {"null", "{}", R"("dbid_1")", "[1,2]", "7", R"({"additional":5})",
                             R"({"additional":{"detail":[],"transfer":"x"}})"}) {
        EXPECT_EQ(Record(task).text, kDefaults) << task;
    }
    // A null task cannot come out of parsed text, so it is passed directly. The reference writer
    // is held to the same defaults, since agreement between two writers alone would not show that
    // the values are right.
    EXPECT_EQ(appended(synods::append_flattened_task, nullptr), kDefaults);
    EXPECT_EQ(reference::record(nullptr), kDefaults);
}

// Time left is the remainder divided by the speed, rounded down: 1000 / 30 gives 33, and 50 / 100
// gives 0. It is -1 with no speed, with nothing left, or in a status such as paused. Progress is
// held between 0.0 and 1.0, so 1500 of 1000 gives 1.0, and a finished task has 1.0 even without a
// size. The seed ratio divides by the size, or by the downloaded count when there is no size: 500
// / 250 = 2.0.
TEST(TaskRecord, DerivedAndCopiedMembers) {
    // With a size of 2^63 - 1 and -1 downloaded, 2^63 bytes remain, which a signed 64-bit value
    // cannot hold. At speed 2 the answer is 2^62, and at speed 1 it is clamped to 2^63 - 1. An
    // error code is cut to 32 bits before its text is looked up: 4294967697 is 2^32 + 401 and
    // reads as 401. A string or null code gives the general text, and an error with no code gives
    // "Download error".
    struct Case {
        const char* task;
        // Names just the members that matter to the case, with values as JSON text, so strings
        // carry their quotes.
        Members expected;
    } cases[] = {
        // Progress, time left and seed ratio.
        {R"({"status":"downloading","size":1000,"additional":{"transfer":{"size_downloaded":250,)"
         R"("size_uploaded":100,"speed_download":100}}})",
         {{"progress", "0.25"},
          {"eta_seconds", "7"},
          {"seed_ratio", "0.1"},
          {"error_detail", R"("")"}}},
        {R"({"status":"FINISHED"})",
         {{"status", R"("FINISHED")"}, {"progress", "1.0"}, {"eta_seconds", "-1"}}},
        {R"({"status":"downloading","size":1000,"additional":{"transfer":{"size_downloaded":10}}})",
         {{"progress", "0.01"}, {"eta_seconds", "-1"}}},
        {R"({"status":"downloading","size":1000,"additional":{"transfer":{"size_downloaded":1000,)"
         R"("speed_download":100}}})",
         {{"progress", "1.0"}, {"eta_seconds", "-1"}}},
        {R"({"status":"downloading","size":1000,"additional":{"transfer":{"size_downloaded":1500,)"
         R"("speed_download":100}}})",
         {{"progress", "1.0"}, {"eta_seconds", "-1"}, {"seed_ratio", "0.0"}}},
        {R"({"status":"Waiting","size":1000,"additional":{"transfer":{"speed_download":30}}})",
         {{"progress", "0.0"}, {"eta_seconds", "33"}}},
        {R"({"status":"downloading","size":1050,"additional":{"transfer":{"size_downloaded":1000,)"
         R"("speed_download":100}}})",
         {{"eta_seconds", "0"}}},
        {R"({"status":"paused","size":1000,"additional":{"transfer":{"size_downloaded":500,)"
         R"("speed_download":100}}})",
         {{"progress", "0.5"}, {"eta_seconds", "-1"}, {"error_detail", R"("")"}}},
        {R"({"status":"seeding","additional":{"transfer":{"size_downloaded":250,)"
         R"("size_uploaded":500}}})",
         {{"seed_ratio", "2.0"}, {"progress", "0.0"}}},
        {R"({"status":"seeding","size":100,"additional":{"transfer":{"size_uploaded":300}}})",
         {{"seed_ratio", "3.0"}}},
        // A negative downloaded count leaves more than the signed range to go.
        {R"({"status":"downloading","size":9223372036854775807,"additional":{"transfer":{)"
         R"("size_downloaded":-1,"speed_download":2}}})",
         {{"eta_seconds", "4611686018427387904"}, {"progress", "0.0"}}},
        {R"({"status":"downloading","size":9223372036854775807,"additional":{"transfer":{)"
         R"("size_downloaded":-1,"speed_download":1}}})",
         {{"eta_seconds", "9223372036854775807"}}},
        // A status that is not a string counts as none.
        {R"({"status":5,"size":1000,"additional":{"transfer":{"size_downloaded":500,)"
         R"("speed_download":100}}})",
         {{"status", R"("")"}, {"eta_seconds", "-1"}, {"progress", "0.5"}}},
        // Error detail.
        {R"({"status":"error"})", {{"error_detail", R"("Download error")"}}},
        {R"({"status":"ERROR","additional":{"detail":{"uri":"u"}}})",
         {{"error_detail", R"("Download error")"}}},
        {R"({"status":"error","additional":{"detail":{"error_code":401}}})",
         {{"error_detail", R"("Max number of tasks reached")"}}},
        {R"({"status":"error","additional":{"detail":{"error_code":4294967697}}})",
         {{"error_detail", R"("Max number of tasks reached")"}}},
        {R"({"status":"error","additional":{"detail":{"error_code":"401"}}})",
         {{"error_detail", R"("Synology error")"}}},
        {R"({"status":"error","additional":{"detail":{"error_code":"busy"}}})",
         {{"error_detail", R"("Synology error")"}}},
        {R"({"status":"error","additional":{"detail":{"error_code":null}}})",
         {{"error_detail", R"("Synology error")"}}},
        {R"({"status":"finished","additional":{"detail":{"error_code":401}}})",
         {{"error_detail", R"("")"}}},
        // Reals are not counters, even when whole.
        {R"({"status":"downloading","size":1500.0,"additional":{"transfer":{)"
         R"("size_downloaded":500,"speed_download":1e2}}})",
         {{"size_total", "0"}, {"speed_download", "0"}, {"progress", "0.0"}}},
        {R"({"status":"finished","size":1500.0})", {{"size_total", "0"}, {"progress", "1.0"}}},
        // Beyond its range a counter clamps: 64-bit members at 2^63 - 1 (also
        // past 64 bits), peer counts at 2^31 - 1 and -2^31.
        {R"({"size":18446744073709551615})",
         {{"size_total", "9223372036854775807"}, {"progress", "0.0"}}},
        {R"({"size":9223372036854775808,"additional":{"transfer":{)"
         R"("size_downloaded":123456789012345678901234567890,"size_uploaded":-9223372036854775808,)"
         R"("speed_download":-123456789012345678901234567890}}})",
         {{"size_total", "9223372036854775807"},
          {"size_downloaded", "9223372036854775807"},
          {"size_uploaded", "-9223372036854775808"},
          {"speed_download", "-9223372036854775808"}}},
        {R"({"additional":{"detail":{"connected_peers":4294967297,"connected_seeders":-1,)"
         R"("connected_leechers":2147483648,"total_peers":"-4294967298"}}})",
         {{"connected_peers", "2147483647"},
          {"connected_seeders", "-1"},
          {"connected_leechers", "2147483647"},
          {"total_peers", "-2147483648"}}},
        // Text: first of a repeated key, exact key case, whole with an escaped NUL.
        {R"({"id":"a","id":"b","Title":"x","title":"ab\u0000cd","type":7})",
         {{"id", R"("a")"}, {"title", R"("ab\u0000cd")"}, {"type", R"("")"}}},
        // A status is told whole: with a NUL it is no status the record knows.
        {R"({"status":"downl\u0000oading","size":1000,"additional":{"transfer":{)"
         R"("size_downloaded":500,"speed_download":100}}})",
         {{"status", R"("downl\u0000oading")"}, {"eta_seconds", "-1"}}},
        {R"({"status":"finished\u0000","additional":{"detail":{"error_code":401}}})",
         {{"progress", "0.0"}}},
        // Counters in the form the NAS documents them.
        {R"({"status":"downloading","size":"1000","additional":{"transfer":{)"
         R"("size_downloaded":"250","size_uploaded":"100","speed_download":"100",)"
         R"("speed_upload":"-3"},"detail":{"create_time":"1341210005"}}})",
         {{"size_total", "1000"},
          {"progress", "0.25"},
          {"eta_seconds", "7"},
          {"seed_ratio", "0.1"},
          {"speed_upload", "-3"},
          {"create_time", "1341210005"}}},
    };
    for (const auto& c : cases) {
        Record r(c.task);
        EXPECT_EQ(r.members.size(), 23u) << c.task;
        for (const auto& m : c.expected) EXPECT_EQ(r[m.first], m.second) << c.task;
    }
}

// Out of range and malformed are kept apart: digits past a bound end at that bound, while a plus
// sign, a space, a point, an exponent or a NUL makes the whole string count as 0. Leading zeros
// stay decimal, so "007" is 7. Stopping at the NUL in the last string would have given 12, so the
// full length is read.
TEST(TaskRecord, ACounterStringMustBeExactlyADecimalInt64) {
    struct Case {
        // JSON text for the size member, quotes included, which lets the last rows give a literal
        // or an array instead of a string.
        const char* value;
        const char* size_total;
    } cases[] = {
        {R"("123456")", "123456"},
        {R"("007")", "7"},
        {R"("-5")", "-5"},
        {R"("0")", "0"},
        {R"("9223372036854775807")", "9223372036854775807"},
        {R"("-9223372036854775808")", "-9223372036854775808"},
        {R"("9223372036854775808")", "9223372036854775807"},
        {R"("-9223372036854775809")", "-9223372036854775808"},
        {R"("18446744073709551616000")", "9223372036854775807"},
        {R"("+5")", "0"},
        {R"(" 5")", "0"},
        {R"("5 ")", "0"},
        {R"("")", "0"},
        {R"("-")", "0"},
        {R"("1.5")", "0"},
        {R"("1e3")", "0"},
        {R"("0x10")", "0"},
        {R"("12\u00003")", "0"},
        {"true", "0"},
        {"null", "0"},
        {"[5]", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Record(std::string(R"({"size":)") + c.value + "}")["size_total"], c.size_total)
            << c.value;
    }
}

// Every byte that needs an escape, at every place in a run of eight, and
// fractions that take all of a double's digits.
TEST(TaskRecord, TextIsWrittenAsTheDocumentWouldBe) {
    std::string nasty;
    for (int c = 1; c < 0x20; ++c)
        nasty += "\\u00" + std::string(c < 16 ? "0" : "") + "0123456789abcdef"[c >> 4] +
                 "0123456789abcdef"[c & 15];
    nasty += R"(\"\\/\u007f\u00e9\ud83d\ude00)";
    // With shift letters in front and 8 - shift behind, the title keeps its length while the run
    // moves along by one byte, so its characters meet each position of an eight-byte block.
    for (int shift = 0; shift < 9; ++shift) {
        const std::string title = std::string(shift, 'a') + nasty + std::string(8 - shift, 'b');
        Record r(R"({"id":"dbid_)" + std::to_string(shift) + R"(","title":")" + title +
                 R"(","status":"downloading","size":3,"additional":{"transfer":)"
                 R"({"size_downloaded":1,"size_uploaded":7,"speed_download":2}}})");
        // 1 / 3 and 7 / 3 have no exact binary form, and they need 16 and 17 digits to read back
        // as the same double.
        EXPECT_EQ(r["progress"], "0.3333333333333333");
        EXPECT_EQ(r["seed_ratio"], "2.3333333333333335");
    }
}

// Reals are written directly, as yyjson's writer writes them: two million
// doubles of every exponent, and the edges of its two forms.
TEST(TaskRecord, RealsAreWrittenAsYyjsonWritesThem) {
    yyjson_mut_doc* doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val* real = yyjson_mut_real(doc, 0);
    yyjson_mut_doc_set_root(doc, real);
    auto check = [&](double d) {
        // yyjson's writer refuses infinity and NaN under flags of 0, so the text would be null.
        if (!std::isfinite(d)) return;  // no reply read gives one
        yyjson_mut_set_real(real, d);
        char by_yyjson[64];
        yyjson_alc alc;
        char pool[512];
        // Setting the pool up again on each call drops the previous text. The text lies inside
        // pool, so it must not be freed.
        yyjson_alc_pool_init(&alc, pool, sizeof pool);
        std::size_t len = 0;
        char* text = yyjson_mut_write_opts(doc, 0, &alc, &len, nullptr);
        // A failed ASSERT leaves the lambda, not the test, so the loops go on to the next value.
        ASSERT_NE(text, nullptr);
        std::memcpy(by_yyjson, text, len);
        char direct[64];
        // write_real returns the position just past its last character. Both texts are compared by
        // length, so neither needs a terminator.
        const std::size_t written =
            static_cast<std::size_t>(synods::write_real(direct, d) - direct);
        ASSERT_EQ(std::string(direct, written), std::string(by_yyjson, len)) << d;
    };
    std::vector<double> edges = {0.0,
                                 -0.0,
                                 1.0,
                                 0.1,
                                 0.5,
                                 2.0 / 3,
                                 1e21,
                                 1e-6,
                                 1e-7,
                                 std::nextafter(1e21, 0.0),
                                 std::nextafter(1e-6, 0.0),
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::epsilon()};
    // The ends of the range pass what a double can hold: 10^-324 rounds to 0, whose upper
    // neighbour is the smallest subnormal, and 3 * 10^308 overflows to infinity, which check
    // skips.
    for (int e = -324; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        for (double d : {p, std::nextafter(p, 0.0),
                         std::nextafter(p, std::numeric_limits<double>::infinity()), 3 * p, p / 7})
            edges.push_back(d);
    }
    for (double d : edges) {
        check(d);
        check(-d);
    }
    // Every bit pattern of a finite double is as likely as any other.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 1000000; ++i) {
        // The state starts from a constant and unsigned arithmetic wraps at 2^64, so each run
        // tries the same doubles and a failure can be repeated.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        double d;
        std::memcpy(&d, &state, sizeof d);
        check(d);
        // And ratios of counters, as a record's progress and seed ratio are.
        const auto a = static_cast<double>(state >> 40),
                   b = static_cast<double>((state & 0xFFFFF) + 1);
        // a has at most 24 bits and b runs from 1 to 2^20, so both are exact as doubles and the
        // added 1 keeps the divisor from being 0.
        check(a / b);
    }
    yyjson_mut_doc_free(doc);
}

// The same parsed task is written twice, so the writer must neither change its input nor touch
// bytes already in the buffer. Separators and brackets are the caller's business.
TEST(TaskRecord, AppendingAddsOneRecordAfterWhatIsThere) {
    const Parsed in(R"({"id":"a"})");
    synods::http::Buffer out;
    ASSERT_TRUE(out.append("[", 1));
    synods::append_flattened_task(out, in.root());
    ASSERT_TRUE(out.append(",", 1));
    synods::append_flattened_task(out, in.root());
    const std::string one = Record(R"({"id":"a"})").text;
    EXPECT_EQ(std::string(out.data(), out.size()), "[" + one + "," + one);
}

// A macro and not a constant, because the cases join it to neighbouring string literals at compile
// time.
#define FFFD "\xEF\xBF\xBD"

// Bytes that are not UTF-8 become one U+FFFD per maximal invalid subpart;
// escapes of lone surrogates one each; numbers beyond a double's range 0,
// integers beyond 64 bits clamped.
TEST(TaskRecord, InvalidTextIsReplacedAndHugeNumbersReadAsNone) {
    struct Case {
        // May hold bytes that are not UTF-8. A literal is split between \xff and a following b
        // because a hex escape would take the b as another digit.
        std::string task;
        Members expected;
    } cases[] = {
        {"{\"title\":\"a\xff"
         "b\"}",
         {{"title", "\"a" FFFD "b\""}}},
        {"{\"title\":\"\xff\xfe\"}", {{"title", "\"" FFFD FFFD "\""}}},
        {"{\"title\":\"\xc3 x\"}", {{"title", "\"" FFFD " x\""}}},
        {"{\"title\":\"\xe2\x82\"}", {{"title", "\"" FFFD "\""}}},
        {"{\"title\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}",
         {{"title", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""}}},
        {R"({"title":"x\ud800y","type":"\udc00\ud83d\ude00"})",
         {{"title", "\"x" FFFD "y\""}, {"type", "\"" FFFD "\xf0\x9f\x98\x80\""}}},
        {"{\"id\":\"\x80\",\"status\":\"downloading\xff\"}",
         {{"id", "\"" FFFD "\""}, {"status", "\"downloading" FFFD "\""}, {"eta_seconds", "-1"}}},
        {R"({"size":1e400,"additional":{"transfer":{"size_downloaded":-1e400,)"
         R"("speed_download":123456789012345678901234567890}}})",
         {{"size_total", "0"},
          {"size_downloaded", "0"},
          {"speed_download", "9223372036854775807"}}},
    };
    for (const auto& c : cases) {
        Record r(c.task);
        // A valid prefix as long as the text means the whole record is well-formed, including
        // members that expected does not name.
        EXPECT_EQ(synods::utf8_valid_prefix(r.text.data(), r.text.size()), r.text.size());
        for (const auto& m : c.expected) EXPECT_EQ(r[m.first], m.second) << c.task;
    }
}
#undef FFFD

}  // namespace
