/*
 * Exercises the library's core: settings and their ranges, the last error with its kind and NAS
 * code, reply envelopes, session cookies, result text and destinations. Most tests call one
 * function and read the outcome back through ds_last_error() and its companions, or through
 * settings() for values kept in the current session. Settings outlive a single test, so the tests
 * that change them put ordinary values back before they end. Error state belongs to a thread and
 * is cleared where a test set it directly. One fixture test goes through a fake server, queuing
 * one raw reply before each call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/nas.h"
#include "synology/core/core.h"

namespace {

TEST(Version, ComesFromTheBuild) {
    // The literal has to be raised by hand with each release, and the macros must agree with it: 2
    // * 10000 + 2 * 100 + 0 = 20200.
    EXPECT_STREQ(ds_version(), "2.2.0");
    EXPECT_STREQ(ds_version(), SYNODS_VERSION_STRING);
    EXPECT_EQ(SYNODS_VERSION_MAJOR * 10000 + SYNODS_VERSION_MINOR * 100 + SYNODS_VERSION_PATCH,
              20200);
}

// The static pointer keeps the session alive after the function returns, so the reference does not
// dangle. The next call puts the then current session in its place, so use a result at once rather
// than keep it across calls.
const synods::Settings& settings() {
    static synods::SessionPtr held;
    held = synods::current_session();
    return held->settings;
}

// Both ends of the range are accepted, and a refused value leaves the setting as it was: after 300
// is set, 0, 301 and -5 each fail and 300 still stands.
TEST(Timeout, AcceptsOneToThreeHundred) {
    ASSERT_EQ(ds_set_timeout(1), 0);
    EXPECT_EQ(settings().timeout_sec, 1);
    ASSERT_EQ(ds_set_timeout(300), 0);
    EXPECT_EQ(settings().timeout_sec, 300);
    for (int bad : {0, 301, -5}) {
        EXPECT_EQ(ds_set_timeout(bad), -1);
        EXPECT_EQ(std::string(ds_last_error()), "Invalid timeout: " + std::to_string(bad) +
                                                    " (must be between 1 and 300 seconds)");
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
        EXPECT_EQ(settings().timeout_sec, 300);
    }
    // Restores a usual timeout for the tests that follow, and shows that a successful call wipes
    // the error the refused ones left.
    ASSERT_EQ(ds_set_timeout(10), 0);
    EXPECT_STREQ(ds_last_error(), "");
    EXPECT_EQ(ds_last_error_kind(), DS_OK);
}

// The first two checks expect the starting values, so they hold only while no earlier test leaves
// others behind. That is also why the last two lines set 300 seconds and 256 MiB again.
TEST(Limits, DeadlineAndReplyLimitKeepTheirRanges) {
    EXPECT_EQ(settings().deadline_sec, 300);
    EXPECT_EQ(settings().reply_limit, 256ull << 20);
    for (int ok : {1, 3600}) {
        ASSERT_EQ(ds_set_deadline(ok), 0);
        EXPECT_EQ(settings().deadline_sec, ok);
    }
    for (int bad : {0, 3601, -1}) {
        EXPECT_EQ(ds_set_deadline(bad), -1);
        EXPECT_EQ(std::string(ds_last_error()), "Invalid deadline: " + std::to_string(bad) +
                                                    " (must be between 1 and 3600 seconds)");
        EXPECT_EQ(settings().deadline_sec, 3600);
    }
    // The bounds are 1 MiB and 4 GiB, both included. The LL suffix matters: 4 << 30 does not fit
    // in a 32-bit int.
    for (long long ok : {1LL << 20, 4LL << 30}) {
        ASSERT_EQ(ds_set_reply_limit(ok), 0);
        EXPECT_EQ(settings().reply_limit, static_cast<unsigned long long>(ok));
    }
    // One byte below the lower bound, one byte above the upper, and a negative that would become a
    // huge number if it were converted to unsigned before the check.
    for (long long bad : {(1LL << 20) - 1, (4LL << 30) + 1, -1LL}) {
        EXPECT_EQ(ds_set_reply_limit(bad), -1);
        EXPECT_EQ(std::string(ds_last_error()), "Invalid reply limit: " + std::to_string(bad));
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
        EXPECT_EQ(settings().reply_limit, 4ull << 30);
    }
    ASSERT_EQ(ds_set_deadline(300), 0);
    ASSERT_EQ(ds_set_reply_limit(256LL << 20), 0);
}

TEST(LastError, BelongsToEachThread) {
    // A refused timeout is a handy way to raise an error, since it changes no setting.
    ds_set_timeout(0);
    std::string here = ds_last_error();
    std::string there;
    // The new thread reads its error before raising one, so it must find nothing although this
    // thread has one pending. The join makes the write to there visible before it is compared.
    std::thread([&] {
        there = ds_last_error();
        ds_set_timeout(999);
    }).join();
    EXPECT_EQ(there, "");
    EXPECT_EQ(ds_last_error(), here);
}

// The text is formatted through "%s" from 5000 bytes; the first 1023 are kept and the rest is
// dropped without a mark.
TEST(SetError, CutsAt1023Bytes) {
    std::string long_text(5000, 'e');
    synods::set_error(synods::Kind::Protocol, "%s", long_text.c_str());
    EXPECT_EQ(std::string(ds_last_error()), long_text.substr(0, 1023));
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
    synods::clear_error();
}

// A cut never splits a character: the text stays valid UTF-8.
TEST(SetError, CutsBeforeACharacterThatWouldNotFit) {
    // Characters of two, three and four bytes, so each case can be worked out against the 1023
    // limit: 1021 + 2 = 1023 fits, while 1021 + 3 = 1024 does not and the whole character goes.
    const std::string e_acute = "\xc3\xa9";
    const std::string euro = "\xe2\x82\xac";
    const std::string emoji = "\xf0\x9f\x98\x80";
    struct Case {
        std::string text;
        std::size_t kept;
    } cases[] = {
        {std::string(1021, 'a') + e_acute + "z", 1023},  // ends just inside
        {std::string(1022, 'a') + e_acute, 1022},
        {std::string(1021, 'a') + euro, 1021},
        {std::string(1022, 'a') + euro, 1022},
        {std::string(1020, 'a') + emoji, 1020},
        {std::string(1019, 'a') + emoji, 1023},
        {std::string(1022, 'a') + emoji + "zzz", 1022},
        // Escaping a control byte pushes the character past the end.
        {std::string(1018, 'a') + "\x01" + e_acute, 1022},
        // Bytes that are no character are not a reason to cut more.
        {std::string(1022, 'a') + "\xa9\xa9", 1023},
        {std::string(1000, 'a') + "\xc3", 1001},
    };
    for (const Case& c : cases) {
        synods::set_error(synods::Kind::Protocol, "%s", c.text.c_str());
        const std::string stored = ds_last_error();
        EXPECT_EQ(stored.size(), c.kept) << c.text.size();
        // The case with \x01 is checked by size alone, because its stored text differs from the
        // input: the byte becomes the four characters \x01, 1018 + 4 = 1022, and the two-byte
        // character after it would end at 1024.
        if (c.text.find('\x01') == std::string::npos) {
            EXPECT_EQ(stored, c.text.substr(0, c.kept));
        }
    }
    synods::clear_error();
}

// A fault of the library's own is not passed off as memory running out.
TEST(Guarded, ReportsEachExceptionByItsKind) {
    // The first argument is what guarded() returns when the callable throws. The lambdas spell out
    // their return type because a body that only throws would otherwise be deduced as void.
    EXPECT_EQ(synods::guarded(-1, []() -> int { throw std::bad_alloc(); }), -1);
    EXPECT_STREQ(ds_last_error(), "Out of memory");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_MEMORY);
    EXPECT_EQ(synods::guarded(-1, []() -> int { throw std::runtime_error("map::at"); }), -1);
    EXPECT_STREQ(ds_last_error(), "Internal error: map::at");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_INTERNAL);
    // Pins the number itself, so reordering the enum cannot silently change what callers compare
    // against.
    EXPECT_EQ(DS_ERR_INTERNAL, 7);
    // An int is not a std::exception and has no what(), so this takes the catch-all path with its
    // fixed text.
    EXPECT_STREQ(synods::guarded(synods::kEmptyList, []() -> const char* { throw 42; }), "[]");
    EXPECT_STREQ(ds_last_error(), "Internal error: unknown exception");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_INTERNAL);
    EXPECT_EQ(ds_last_nas_code(), 0);
    synods::clear_error();
}

// Outside text placed in a message can neither start a line nor drive a
// terminal.
TEST(SetError, WritesControlBytesEscaped) {
    // Each control byte turns into four visible characters, 0x7F included, while the two bytes of
    // the accented letter stay as they are because they are not control bytes.
    synods::set_error(synods::Kind::Protocol, "body: %s", "a\r\nInjected\x1b[31mred\x7f\xc3\xa9");
    EXPECT_STREQ(ds_last_error(), "body: a\\x0D\\x0AInjected\\x1B[31mred\\x7F\xc3\xa9");
    synods::set_nas_error(105, "refused");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
    EXPECT_EQ(ds_last_nas_code(), 105);
    // An error that did not come from the NAS resets the code, so the 105 of the refusal before it
    // cannot be read as belonging to this one.
    synods::set_error(synods::Kind::Transport, "down");
    EXPECT_EQ(ds_last_nas_code(), 0);
    synods::clear_error();
}

// One mapping for every caller, the fingerprint query included.
TEST(ErrorKinds, EachTransportFaultHasOneKind) {
    using synods::Kind;
    using synods::http::Fault;
    // Faults where no usable exchange took place map to Transport; those where bytes arrived but
    // the reply was incomplete, too big or not HTTP map to Protocol. A new fault needs a row here.
    const struct {
        Fault fault;
        Kind kind;
    } cases[] = {
        {Fault::Argument, Kind::Argument}, {Fault::Resolve, Kind::Transport},
        {Fault::Connect, Kind::Transport}, {Fault::Send, Kind::Transport},
        {Fault::Receive, Kind::Transport}, {Fault::Timeout, Kind::Transport},
        {Fault::CutShort, Kind::Protocol}, {Fault::TooLarge, Kind::Protocol},
        {Fault::NotHttp, Kind::Protocol},  {Fault::Memory, Kind::Memory},
        {Fault::Tls, Kind::Transport},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(synods::kind_of(c.fault), c.kind) << static_cast<int>(c.fault);
    }
}

// Besides known codes, the table probes the edges of the known range, 399 and 415, a gap at 109,
// and zero and negative input. These all get the general text rather than null.
TEST(ErrorStrings, MapKnownCodesAndFallBack) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {100, "Unknown error"},         {105, "The logged in session does not have permission"},
        {119, "Invalid SID"},           {400, "File upload failed"},
        {402, "Destination denied"},    {403, "Destination denied"},
        {414, "App password required"}, {0, "Synology error"},
        {109, "Synology error"},        {399, "Synology error"},
        {415, "Synology error"},        {-1, "Synology error"},
    };
    for (const Case& c : cases) EXPECT_STREQ(synods::syno_error_str(c.code), c.text) << c.code;
}

// Without a session id there is no cookie at all, even when a device id is given.
TEST(Cookie, FollowsTheSessionIds) {
    EXPECT_EQ(synods::session_cookie("", "D"), "");
    EXPECT_EQ(synods::session_cookie("S", ""), "id=S");
    EXPECT_EQ(synods::session_cookie("S", "D"), "id=S; did=D");
}

// Success means the JSON value true and nothing else, and the first of two equal keys wins. The
// code is read even when success has the wrong type, but only from an integer inside an object:
// 105.0 and "105" give 0. A large integer is narrowed to int, so 4294967297, which is 2^32 + 1,
// comes out as 1.
TEST(Envelope, ReadsSuccessAndCode) {
    struct Case {
        const char* json;
        bool ok;
        int code;
    } cases[] = {
        {R"({"success":true})", true, 0},
        {R"({"success":true,"success":false})", true, 0},
        {R"([1])", false, 0},
        {R"({})", false, 0},
        {R"({"success":1,"error":{"code":7}})", false, 7},
        {R"({"success":"true"})", false, 0},
        {R"({"success":false,"error":{"code":105}})", false, 105},
        {R"({"success":false,"error":{"code":105.0}})", false, 0},
        {R"({"success":false,"error":{"code":"105"}})", false, 0},
        {R"({"success":false,"error":[105]})", false, 0},
        {R"({"success":false,"error":{"code":4294967297}})", false, 1},
        {R"({"success":false,"error":{"code":-2}})", false, -2},
    };
    for (const Case& c : cases) {
        synods::DocPtr doc(yyjson_read(c.json, std::strlen(c.json), 0));
        ASSERT_TRUE(doc) << c.json;
        // Starts at a value no case expects, so the later check proves the function writes the
        // code on success too.
        int code = -99;
        EXPECT_EQ(synods::envelope_ok(yyjson_doc_get_root(doc.get()), &code), c.ok) << c.json;
        EXPECT_EQ(code, c.code) << c.json;
    }
}

// A reply that is not the NAS's envelope is a protocol fault, in the words of
// a refusal; one that is keeps being the NAS's refusal.
class NotAnEnvelope : public fake::NasTest {};

// The wording always quotes the code found in the reply, but ds_last_nas_code() reports it only
// for a genuine refusal. With "success":1 and code 105 the text says 105 while the NAS code stays
// 0; with "success":false both say 105.
TEST_F(NotAnEnvelope, IsAProtocolFaultWithTheRefusalsWords) {
    struct Case {
        const char* reply;
        const char* error;
        int kind;
        int code;
    } cases[] = {
        {R"([1,2,3])", "Get info failed (code 0: Synology error)", DS_ERR_PROTOCOL, 0},
        {R"({})", "Get info failed (code 0: Synology error)", DS_ERR_PROTOCOL, 0},
        {R"({"foo":1})", "Get info failed (code 0: Synology error)", DS_ERR_PROTOCOL, 0},
        {R"({"success":"true"})", "Get info failed (code 0: Synology error)", DS_ERR_PROTOCOL, 0},
        {R"({"success":1,"error":{"code":105}})",
         "Get info failed (code 105: The logged in session does not have permission)",
         DS_ERR_PROTOCOL, 0},
        {R"({"success":false})", "Get info failed (code 0: Synology error)", DS_ERR_NAS, 0},
        {R"({"success":false,"error":{"code":105}})",
         "Get info failed (code 105: The logged in session does not have permission)", DS_ERR_NAS,
         105},
    };
    for (const Case& c : cases) {
        server.push(fake::json(c.reply));
        EXPECT_STREQ(ds_info(), "{}") << c.reply;
        EXPECT_STREQ(ds_last_error(), c.error) << c.reply;
        EXPECT_EQ(ds_last_error_kind(), c.kind) << c.reply;
        EXPECT_EQ(ds_last_nas_code(), c.code) << c.reply;
    }
    // The refusal's return value stays as it was.
    server.push(fake::json(R"({"success":1,"error":{"code":105}})"));
    EXPECT_EQ(ds_set_speed_limit(1, 1), 105);
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
    // A negative code would pass for one of the library's own results.
    server.push(fake::json(R"({"success":false,"error":{"code":-814}})"));
    // The return value falls back to -1, and the real code remains available from
    // ds_last_nas_code().
    EXPECT_EQ(ds_set_speed_limit(1, 1), -1);
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
    EXPECT_EQ(ds_last_nas_code(), -814);
    // A session check answered by something else is no verdict of the NAS.
    for (const char* reply : {"[]", R"({"success":"false"})"}) {
        server.push(fake::json(reply));
        EXPECT_EQ(ds_ping(), 0);
        EXPECT_STREQ(ds_last_error(), "Session expired or invalid");
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
    }
}

TEST(ResultText, HoldsResultsOfAnySize) {
    // Large results come back whole rather than as an empty fallback.
    std::string big = "[\"" + std::string(2 * 1024 * 1024, 'r') + "\"]";
    // The parsed document owns the value passed to write_result(), so it has to stay alive until
    // the text is written.
    synods::DocPtr doc(yyjson_read(big.data(), big.size(), 0));
    const char* out = synods::write_result(yyjson_doc_get_root(doc.get()), synods::kEmptyList);
    EXPECT_EQ(std::string(out), big);
    // With no value to write, the caller's fallback comes back instead of null.
    EXPECT_STREQ(synods::write_result(static_cast<yyjson_val*>(nullptr), synods::kEmptyList), "[]");
}

// Slashes and backslashes are both stripped, but only from the front: the trailing slash of
// "video/tv/" stays. When nothing remains, or the input is null, the result is "personal".
TEST(Destination, DropsLeadingSeparators) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{nullptr, "personal"},         {"", "personal"},
                 {"/\\//", "personal"},         {"/video", "video"},
                 {"\\/video/tv/", "video/tv/"}, {"a/b", "a/b"}};
    for (const Case& c : cases) EXPECT_STREQ(synods::settle_destination(c.in), c.out);
}

}  // namespace
