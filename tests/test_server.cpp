/*
 * Checks the queries for information, statistics and configuration, and the calls for speed limits
 * and the default destination, against a fake NAS. Tables describe each operation by its call, its
 * expected target and its error wording, and the tests loop over them, crossing them with one
 * shared list of failures. Each round queues a reply, makes the call and compares the result and
 * the last error. Comparisons with the library's empty constants are by address, which separates a
 * failure from a success that happens to have the same text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/nas.h"
#include "synology/core/core.h"

using fake::json;

namespace {

const std::string kInfoPath =
    "/webapi/DownloadStation/info.cgi?api=SYNO.DownloadStation.Info&version=1";
const std::string kStatisticPath =
    "/webapi/DownloadStation/statistic.cgi?api=SYNO.DownloadStation.Statistic&version=1";

// Fits methods without parameters only, since the session id comes last and parameters go before
// it.
std::string info_target(const std::string& method) {
    return kInfoPath + "&method=" + method + "&_sid=SID1";
}

// The server closes the connection without a byte of reply, which the library reports as a
// transport failure.
const fake::Step kHangUp{fake::Action::CloseAtOnce, "", 0};

// Puts a body under an error status. The length is computed from the body, so the client can tell
// where it ends.
fake::Step http_500(const std::string& body) {
    return fake::Step{fake::Action::Reply,
                      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body,
                      0};
}

// Selects which of an operation's three wordings begins the message: no reply, a reply that is not
// JSON, or JSON that does not report success.
enum class Kind { Transport, Parse, Refused };

// The failures every operation here reads alike: the kind of message, what
// ends it, and what a setter returns.
struct Failure {
    fake::Step step;
    Kind kind;
    std::string tail;
    // Stays -1 where the NAS gave no usable code. An explicit code 0 gives -1 too, because a
    // setter's 0 means success.
    int code;
};

// Only a JSON true counts as success: the string "true", the number 1 and an object wrapped in an
// array are all refusals. Only an integer counts as a code, so "105" and 105.0 are both reported
// as code 0.
const Failure kFailures[] = {
    {json(R"({"success":false,"error":{"code":105}})"), Kind::Refused,
     " failed (code 105: The logged in session does not have permission)", 105},
    {json(R"({"success":false,"error":{"code":101}})"), Kind::Refused,
     " failed (code 101: Invalid parameter)", 101},
    {json(R"({"success":false})"), Kind::Refused, " failed (code 0: Synology error)", -1},
    {json(R"({"success":false,"error":{"code":0}})"), Kind::Refused,
     " failed (code 0: Synology error)", -1},
    {json(R"({"success":false,"error":{"code":"105"}})"), Kind::Refused,
     " failed (code 0: Synology error)", -1},
    {json(R"({"success":false,"error":{"code":105.0}})"), Kind::Refused,
     " failed (code 0: Synology error)", -1},
    {json(R"({"success":"true","data":{}})"), Kind::Refused, " failed (code 0: Synology error)",
     -1},
    {json(R"({"success":1,"data":{}})"), Kind::Refused, " failed (code 0: Synology error)", -1},
    {json(R"([{"success":true}])"), Kind::Refused, " failed (code 0: Synology error)", -1},
    {json(R"({})"), Kind::Refused, " failed (code 0: Synology error)", -1},
    {json("<html>busy</html>"), Kind::Parse, "<html>busy</html>", -1},
    {json(""), Kind::Parse, "empty", -1},
    {kHangUp, Kind::Transport, "Empty response from server", -1},
};

// The wording of one operation's three kinds of failure.
struct Texts {
    std::string transport;
    std::string parse;
    std::string refused;

    // Joins the operation's wording to the failure's tail. "Get info" and " failed (code 101:
    // Invalid parameter)" make "Get info failed (code 101: Invalid parameter)"; the tail brings
    // its own space there, while the transport and parse wordings end in one.
    std::string message(const Failure& f) const {
        return (f.kind == Kind::Transport ? transport
                : f.kind == Kind::Parse   ? parse
                                          : refused) +
               f.tail;
    }
};

class Server : public fake::NasTest {
  protected:
    // The requests are cleared after the disconnect, so that a logout it sends does not count
    // against tests that expect no traffic.
    void drop_session() {
        ds_disconnect();
        server.clear_requests();
    }
};

// ---------------------------------------------------------------------------
// Information, statistics and configuration.

struct Query {
    const char* (*call)();
    std::string target;
    Texts texts;
};

// Information and configuration share one path and differ by method; statistics use the same
// method name as information on a path of their own.
const Query kQueries[] = {
    {ds_info,
     info_target("getinfo"),
     {"HTTP info request failed: ", "Failed to parse info JSON: ", "Get info"}},
    {ds_stats,
     kStatisticPath + "&method=getinfo&_sid=SID1",
     {"HTTP stats request failed: ", "Failed to parse stats JSON: ", "Get stats"}},
    {ds_get_config,
     info_target("getconfig"),
     {"HTTP config request failed: ", "Failed to parse config JSON: ", "Get config"}},
};

TEST_F(Server, QueriesNeedASession) {
    drop_session();
    for (const auto& q : kQueries) {
        // Both sides are char pointers, so this checks that the failure constant itself came back,
        // not merely equal text.
        EXPECT_EQ(q.call(), synods::kEmptyObject) << q.target;
        EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Server, QueriesSendTheirPathWithTheSession) {
    for (const auto& q : kQueries) {
        fake::Request req = answer(R"({"success":true,"data":{}})", [&] { q.call(); });
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, q.target);
        EXPECT_EQ(req.header("Cookie"), fake::kCookie);
        EXPECT_EQ(req.body, "");
    }
}

// Whitespace between tokens goes, while key order, number forms and escapes stay. Unlike the
// search calls, these accept any type of data, null included. Of two "data" members the first
// wins, and a 500 status does not matter when the body reports success.
TEST_F(Server, QueriesPassDataOfAnyTypeThroughMinified) {
    // Long enough to show that a result is not cut to some fixed size.
    const std::string big(600000, 'b');
    const struct {
        fake::Step reply;
        std::string result;
    } cases[] = {
        {json("{ \"success\" : true,\n \"data\" : { \"z\" : 1 ,\n\t\"a\" : [ 1 , 2.5 , "
              "\"x\\\"y\" ] , \"m\" : { } } }"),
         R"({"z":1,"a":[1,2.5,"x\"y"],"m":{}})"},
        {json(R"({"success":true})"), "{}"},
        {json(R"({"success":true,"data":null})"), "null"},
        {json(R"({"success":true,"data":[ 3, "a", false ]})"), R"([3,"a",false])"},
        {json(R"({"success":true,"data":"text"})"), R"("text")"},
        {json(R"({"success":true,"data":1,"data":2})"), "1"},
        {http_500(R"({"success":true,"data":{"up":7}})"), R"({"up":7})"},
        {json(R"({"success":true,"data":")" + big + "\"}"), "\"" + big + "\""},
    };
    for (const auto& q : kQueries) {
        for (const auto& c : cases) {
            server.push(c.reply);
            const char* result = q.call();
            EXPECT_EQ(std::string(result), c.result) << q.target;
            // A success without data also reads "{}", but lies at another address than the failure
            // constant.
            EXPECT_NE(result, synods::kEmptyObject);
            EXPECT_STREQ(ds_last_error(), "");
        }
    }
}

TEST_F(Server, QueryFailuresNameTheQuery) {
    for (const auto& q : kQueries) {
        for (const auto& f : kFailures) {
            server.push(f.step);
            EXPECT_EQ(q.call(), synods::kEmptyObject) << q.texts.message(f);
            EXPECT_EQ(ds_last_error(), q.texts.message(f));
        }
    }
}

// ---------------------------------------------------------------------------
// Speed limits and the default destination.

struct Setting {
    // Exactly one of the two pointers is set in each entry; run() relies on it, calling the getter
    // whenever there is no setter.
    int (*change)();        // a setter, or null
    const char* (*read)();  // the getter, or null
    std::string target;
    Texts texts;

    // What the host receives, a status as its decimal text.
    std::string run() const { return change ? std::to_string(change()) : std::string(read()); }
    // A setter's status becomes text, so failed(-1) is "-1"; a getter gives "" whatever the code.
    // With 0 it also serves as the expected result of a success that carries no destination.
    std::string failed(int code) const { return change ? std::to_string(code) : ""; }
};

// LongDestinationIsSentWholeUpToTheGetLimit takes the third entry by its index, so reordering this
// table changes what that test measures.
const Setting kSettings[] = {
    {[] { return ds_set_speed_limit(100, 50); },
     nullptr,
     kInfoPath + "&method=setserverconfig&bt_max_download=100&bt_max_upload=50&_sid=SID1",
     {"HTTP set speed limit failed: ", "Failed to parse set speed limit JSON response: ",
      "Set speed limit"}},
    {nullptr,
     ds_get_default_destination,
     info_target("getconfig"),
     {"HTTP get default destination failed: ", "Failed to parse getconfig JSON: ",
      "Get default destination"}},
    {[] { return ds_set_default_destination("/video/tv/"); },
     nullptr,
     kInfoPath + "&method=setserverconfig&default_destination=video%2Ftv%2F&_sid=SID1",
     {"HTTP set default destination failed: ", "Failed to parse set default destination response: ",
      "Set default destination"}},
};

TEST_F(Server, SettingsNeedASessionBeforeTheirArguments) {
    drop_session();
    for (const auto& s : kSettings) {
        EXPECT_EQ(s.run(), s.failed(-1)) << s.target;
        EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    }
    // With a session, two negative limits succeed without sending anything; without one even they
    // fail, so the session is checked first. The null destination below shows the same order.
    EXPECT_EQ(ds_set_speed_limit(-1, -1), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_set_default_destination(nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_get_default_destination(), synods::kEmptyText);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Server, SettingsSendTheirRequestAndAcceptAnyData) {
    for (const auto& s : kSettings) {
        for (const char* reply : {R"({"success":true})", R"({"success":true,"data":[1]})",
                                  R"({"success":true,"data":{"x":null}})"}) {
            // The getter takes part too: none of these replies holds a destination, so it returns
            // "" and leaves no error.
            fake::Request req = answer(reply, [&] { EXPECT_EQ(s.run(), s.failed(0)) << reply; });
            EXPECT_EQ(req.method, "GET");
            EXPECT_EQ(req.target, s.target);
            EXPECT_EQ(req.header("Cookie"), fake::kCookie);
            EXPECT_EQ(req.body, "");
            EXPECT_STREQ(ds_last_error(), "");
        }
    }
}

TEST_F(Server, SettingFailuresNameTheSetting) {
    for (const auto& s : kSettings) {
        for (const auto& f : kFailures) {
            server.push(f.step);
            EXPECT_EQ(s.run(), s.failed(f.code)) << s.texts.message(f);
            EXPECT_EQ(ds_last_error(), s.texts.message(f));
        }
    }
}

// A negative limit is left out of the request, whatever its size, while 0 is a value like any
// other and is sent. When both are negative the call succeeds without a request.
TEST_F(Server, SpeedLimitsSendOnlyTheLimitsGiven) {
    const struct {
        int download, upload;
        const char* params;  // null: nothing is sent
    } cases[] = {
        {-1, -1, nullptr},
        {INT_MIN, -5, nullptr},
        {0, -1, "&bt_max_download=0"},
        {-5, 200, "&bt_max_upload=200"},
        {-1, 0, "&bt_max_upload=0"},
        {100, 50, "&bt_max_download=100&bt_max_upload=50"},
        {INT_MAX, INT_MIN, "&bt_max_download=2147483647"},
    };
    // A handler answers however many requests come. Replies queued per case would be left over
    // from the cases that send nothing and answer later ones.
    server.set_handler([](const fake::Request&) { return json(R"({"success":true})"); });
    for (const auto& c : cases) {
        server.clear_requests();
        EXPECT_EQ(ds_set_speed_limit(c.download, c.upload), 0);
        EXPECT_STREQ(ds_last_error(), "");
        if (!c.params) {
            EXPECT_EQ(server.request_count(), 0u) << c.download << ' ' << c.upload;
            continue;
        }
        // Stops the test before last_request() is read when nothing, or more than one request,
        // arrived.
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.last_request().target,
                  kInfoPath + "&method=setserverconfig" + c.params + "&_sid=SID1");
    }
}

// Slashes and backslashes are stripped from the front only, in any mix: "\/video" becomes "video",
// while the slash ending "video/tv/" stays and travels as %2F. A path made of nothing but
// separators becomes "personal".
TEST_F(Server, DefaultDestinationIsSentWithoutLeadingSeparators) {
    const struct {
        const char* given;
        const char* sent;
    } cases[] = {
        {"/", "personal"},
        {"\\", "personal"},
        {"/\\//\\", "personal"},
        {"/video", "video"},
        {"//video", "video"},
        {"\\/video", "video"},
        {"video/tv/", "video%2Ftv%2F"},
        {"/video/tv/", "video%2Ftv%2F"},
        {"a b&c\\d", "a%20b%26c%5Cd"},
    };
    server.set_handler([](const fake::Request&) { return json(R"({"success":true})"); });
    for (const auto& c : cases) {
        EXPECT_EQ(ds_set_default_destination(c.given), 0) << c.given;
        // The query value is compared in its encoded form, as it was sent.
        EXPECT_EQ(server.last_request().query("default_destination"), c.sent) << c.given;
    }
}

TEST_F(Server, EmptyDestinationIsRefusedUnsent) {
    // The cast gives both list elements the same type, which a bare nullptr would prevent. An
    // empty text is refused, whereas a lone "/" is a destination.
    for (const char* given : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(ds_set_default_destination(given), -1);
        EXPECT_STREQ(ds_last_error(), "Destination cannot be empty");
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Server, LongDestinationIsSentWholeUpToTheGetLimit) {
    // The length of everything but the value: the third setting's target less the 13 characters of
    // its encoded destination. That leaves 126, so 8051 letters bring the path to exactly 8177.
    const std::size_t fixed = (kSettings[2].target.size() - std::string("video%2Ftv%2F").size());
    std::string destination(synods::kMaxGetPath - fixed, 'd');
    fake::Request req = answer(R"({"success":true})", [&] {
        EXPECT_EQ(ds_set_default_destination(destination.c_str()), 0) << ds_last_error();
    });
    EXPECT_EQ(req.target.size(), synods::kMaxGetPath);
    EXPECT_EQ(req.query("default_destination"), destination);

    // The request accepted above must not count in the final check. The slash that replaces a
    // letter below adds two characters, which gives the 8179 in the message.
    server.clear_requests();
    destination.back() = '/';  // travels as three characters
    EXPECT_EQ(ds_set_default_destination(destination.c_str()), -1);
    EXPECT_STREQ(ds_last_error(),
                 "Request path for set default destination too long (8179 bytes, limit 8177)");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Server, DefaultDestinationComesBackAsPlainText) {
    const std::string big(600000, 'd');
    const struct {
        std::string reply;
        std::string result;
    } cases[] = {
        {R"({"success":true,"data":{"default_destination":"downloads/tv"}})", "downloads/tv"},
        {R"({"success":true,"data":{"default_destination":"dl\/tv \"x\" \u00e9"}})",
         "dl/tv \"x\" \xc3\xa9"},
        {R"({"success":true,"data":{"default_destination":"a","default_destination":"b"}})", "a"},
        {R"({"success":true,"data":{"default_destination":")" + big + "\"}}", big},
        {R"({"success":true,"data":{"default_destination":""}})", ""},
        {R"({"success":true,"data":{"default_destination":null}})", ""},
        {R"({"success":true,"data":{"default_destination":5}})", ""},
        {R"({"success":true,"data":{"other":"x"}})", ""},
        {R"({"success":true,"data":"downloads"})", ""},
        {R"({"success":true})", ""},
    };
    for (const auto& c : cases) {
        server.push(json(c.reply));
        const char* result = ds_get_default_destination();
        EXPECT_EQ(std::string(result), c.result) << c.reply.substr(0, 80);
        // Even an empty destination must not be the failure constant, so a caller can tell "none
        // set" from "could not be read".
        EXPECT_NE(result, synods::kEmptyText);
        EXPECT_STREQ(ds_last_error(), "");
    }
}

TEST_F(Server, AFailedReadLeavesThePreviousResultInPlace) {
    server.push(json(R"({"success":true,"data":{"default_destination":"downloads"}})"));
    // Keeps the pointer, not a copy: the check at the end shows that the failed call returned its
    // constant and left the earlier text alone. It promises nothing about a later successful call.
    const char* kept = ds_get_default_destination();
    server.push(json(R"({"success":false,"error":{"code":119}})"));
    EXPECT_EQ(ds_get_default_destination(), synods::kEmptyText);
    EXPECT_STREQ(ds_last_error(), "Get default destination failed (code 119: Invalid SID)");
    EXPECT_STREQ(kept, "downloads");
}

}  // namespace
