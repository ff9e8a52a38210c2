/*
 * Drives the search calls of the C interface against a fake NAS and checks the request each sends,
 * the string or status its reply turns into, and the error text and kind left by a failure. A test
 * queues a scripted reply, makes one call, then looks at the result, the last error and what the
 * server received. The reply has to be queued before the call it answers, and the error read
 * before another call replaces it. The string calls show failure by a fallback value, while
 * cleaning shows it by a nonzero status.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/nas.h"
#include "synology/core/core.h"

using fake::json;

namespace {

// Expected targets append the method, its parameters and finally the session id to this, so the
// order of the parameters is checked as well as their values.
const std::string kSearchPath =
    "/webapi/DownloadStation/btsearch.cgi?api=SYNO.DownloadStation.BTSearch&version=1";

// These wrappers fix the arguments, so that calls with different signatures share one function
// pointer type and can be looped over. The id "s1" needs no earlier start, because the replies are
// scripted.
const char* start_ubuntu() {
    return ds_search_start("ubuntu 24.04");
}
const char* first_page() {
    return ds_search_results("s1", 0, 50);
}
const char* modules() {
    return ds_search_modules();
}
int clean_s1() {
    return ds_search_clean("s1");
}

class Search : public fake::NasTest {};

TEST_F(Search, RequestsCarryTheirParametersAndTheSession) {
    fake::Request req = answer(R"({"success":true,"data":{"taskid":"s_42"}})", [] {
        // In the keyword a space travels as %20, an ampersand as %26 and a slash as %2F. A bare
        // ampersand would end the keyword and begin another parameter.
        EXPECT_STREQ(ds_search_start("ubuntu 24.04 & more/x"), "s_42");
    });
    // The whole request is compared once, header order and closing blank line included; the table
    // below then checks just method, target and cookie.
    EXPECT_EQ(req.raw, "GET " + kSearchPath +
                           "&method=start&keyword=ubuntu%2024.04%20%26%20more%2Fx"
                           "&module=enabled&_sid=SID1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(server.port()) + "\r\n" + fake::kUserAgent +
                           "Connection: close\r\nCookie: " + fake::kCookie + "\r\n\r\n");
    // Lambdas without captures convert to the plain function pointer. The second entry shows that
    // a limit of -1 is sent as written and that an id is escaped like a keyword: "a b" becomes
    // a%20b.
    struct Case {
        const char* (*call)();
        std::string target;
    } cases[] = {
        {first_page, kSearchPath + "&method=list&taskid=s1&offset=0&limit=50&sort_by=seeds"
                                   "&sort_direction=desc&_sid=SID1"},
        {[] { return ds_search_results("a b", 20, -1); },
         kSearchPath +
             "&method=list&taskid=a%20b&offset=20&limit=-1&sort_by=seeds&sort_direction=desc"
             "&_sid=SID1"},
        {modules, kSearchPath + "&method=getModule&_sid=SID1"},
    };
    for (const auto& c : cases) {
        req = answer(R"({"success":true,"data":{}})", [&] { EXPECT_STREQ(c.call(), "{}"); });
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, c.target);
        EXPECT_EQ(req.header("Cookie"), fake::kCookie);
    }
    // Cleaning needs no data in the reply: success alone gives 0.
    req = answer(R"({"success":true})", [] { EXPECT_EQ(ds_search_clean("s/1"), 0); });
    EXPECT_EQ(req.target, kSearchPath + "&method=clean&taskid=s%2F1&_sid=SID1");
}

TEST_F(Search, DataPassesThroughAsTheNasSendsIt) {
    // One item has seeds as a number and the other as a string, and "extra" nests an array with a
    // null. All of it must come out unchanged, with the keys in the same order.
    const std::string results =
        R"({"finished":false,"total":2,"offset":0,"items":[{"title":"a","seeds":9,)"
        R"("download_uri":"magnet:?xt=1","extra":{"x":[1,2.5,null]}},{"title":"b","seeds":"3"}]})";
    server.push(json(R"({"success":true,"data":)" + results + "}"));
    EXPECT_EQ(first_page(), results);
    EXPECT_STREQ(ds_last_error(), "");
    const std::string engines =
        R"({"modules":[{"id":"a","enabled":true},{"id":"b","enabled":false}]})";
    server.push(json(R"({"success":true,"data":)" + engines + "}"));
    EXPECT_EQ(modules(), engines);
    server.push(json(R"({"success":true})"));
    // Missing data is a success that gives "{}", the same text as a failure, so a caller has to
    // look at the error text to tell them apart.
    EXPECT_STREQ(modules(), "{}");
    EXPECT_STREQ(ds_last_error(), "");
}

// Results and engines are objects: other data is no answer, never a success.
TEST_F(Search, DataThatIsNoObjectFails) {
    // Data that is present but of another type fails, and that includes an explicit null, unlike
    // data left out altogether.
    for (const char* data : {"null", "[]", R"("done")", "5", "true"}) {
        for (const char* (*call)() : {first_page, modules}) {
            server.push(json(std::string(R"({"success":true,"data":)") + data + "}"));
            EXPECT_STREQ(call(), "{}") << data;
            EXPECT_STREQ(ds_last_error(), "Failed to parse search JSON: data is not an object")
                << data;
            EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL) << data;
        }
    }
}

// A search started without an id in the reply can be neither read nor
// cleaned; one whose id holds a NUL would come back as another id.
TEST_F(Search, AStartWithoutAnIdFails) {
    // The NAS reports success in these replies, so there is no code of its own to pass on: the
    // text shows code 0 and the kind is protocol, not NAS. A number, an empty string and an array
    // count like a missing id.
    for (const char* reply :
         {R"({"success":true})", R"({"success":true,"data":{"taskid":7}})",
          R"({"success":true,"data":{"taskid":""}})", R"({"success":true,"data":["s1"]})"}) {
        server.push(json(reply));
        EXPECT_STREQ(start_ubuntu(), "") << reply;
        EXPECT_STREQ(ds_last_error(), "Search failed (code 0: Synology error)") << reply;
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL) << reply;
    }
    // The raw string literal sends the escape as six characters; decoding the JSON is what makes a
    // NUL of it.
    server.push(json(R"({"success":true,"data":{"taskid":"s1\u0000x"}})"));
    EXPECT_STREQ(start_ubuntu(), "");
    EXPECT_STREQ(ds_last_error(), "Search start reply carried no usable id");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
}

TEST_F(Search, FailuresUseTheSearchApisTexts) {
    struct Case {
        fake::Step reply;
        std::string error;
        // What ds_search_clean() returns: the code the NAS gave, or -1 when the reply had none or
        // was unreadable, so that a failure is never 0.
        int kind, code;
    } cases[] = {
        {json(R"({"success":false,"error":{"code":500}})"),
         "Search failed (code 500: Unknown error)", DS_ERR_NAS, 500},
        {json(R"({"success":false,"error":{"code":501}})"),
         "Search failed (code 501: Invalid parameter)", DS_ERR_NAS, 501},
        {json(R"({"success":false,"error":{"code":502}})"),
         "Search failed (code 502: Parse the user setting failed)", DS_ERR_NAS, 502},
        {json(R"({"success":false,"error":{"code":503}})"),
         "Search failed (code 503: Get category failed)", DS_ERR_NAS, 503},
        {json(R"({"success":false,"error":{"code":504}})"),
         "Search failed (code 504: Get the search result from DB failed)", DS_ERR_NAS, 504},
        {json(R"({"success":false,"error":{"code":505}})"),
         "Search failed (code 505: Get the user setting failed)", DS_ERR_NAS, 505},
        {json(R"({"success":false,"error":{"code":506}})"),
         "Search failed (code 506: Synology error)", DS_ERR_NAS, 506},
        {json(R"({"success":false,"error":{"code":105}})"),
         "Search failed (code 105: The logged in session does not have permission)", DS_ERR_NAS,
         105},
        {json(R"({"success":false})"), "Search failed (code 0: Synology error)", DS_ERR_NAS, -1},
        {json("<html>"), "Failed to parse search JSON: <html>", DS_ERR_PROTOCOL, -1},
        {json(""), "Failed to parse search JSON: empty", DS_ERR_PROTOCOL, -1},
        {fake::Step{fake::Action::CloseAtOnce, "", 0},
         "HTTP search request failed: Empty response from server", DS_ERR_TRANSPORT, -1},
    };
    for (const auto& c : cases) {
        // Each call uses up one queued reply, so the same step is pushed again for every call:
        // three here and a fourth for cleaning.
        for (const char* (*call)() : {start_ubuntu, first_page, modules}) {
            server.push(c.reply);
            // A failed start gives an empty id, the two other calls an empty object.
            const char* fallback = call == start_ubuntu ? "" : "{}";
            EXPECT_STREQ(call(), fallback) << c.error;
            EXPECT_EQ(ds_last_error(), c.error);
            EXPECT_EQ(ds_last_error_kind(), c.kind) << c.error;
        }
        server.push(c.reply);
        EXPECT_EQ(clean_s1(), c.code) << c.error;
        EXPECT_EQ(ds_last_error(), c.error);
    }
}

TEST_F(Search, RefusedArgumentsSendNothing) {
    struct Case {
        const char* (*call)();
        const char* fallback;
        const char* error;
    } cases[] = {
        {[] { return ds_search_start(nullptr); }, "", "Keyword cannot be empty"},
        {[] { return ds_search_start(""); }, "", "Keyword cannot be empty"},
        {[] { return ds_search_results(nullptr, 0, 10); }, "{}", "Search id cannot be empty"},
        {[] { return ds_search_results("", -5, 0); }, "{}", "Search id cannot be empty"},
        {[] { return ds_search_results("s1", -1, 10); }, "{}", "Invalid offset or limit"},
        {[] { return ds_search_results("s1", 0, 0); }, "{}", "Invalid offset or limit"},
        {[] { return ds_search_results("s1", 0, -2); }, "{}", "Invalid offset or limit"},
    };
    // The entry with an empty id, offset -5 and limit 0 expects the id's message, which fixes the
    // order: id first, then the range. Limits 0 and -2 are refused although -1 is accepted.
    for (const auto& c : cases) {
        EXPECT_STREQ(c.call(), c.fallback) << c.error;
        EXPECT_STREQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT) << c.error;
    }
    EXPECT_EQ(ds_search_clean(nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "Search id cannot be empty");
    EXPECT_EQ(ds_search_clean(""), -1);
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    EXPECT_EQ(server.request_count(), 0u);

    // The 47 characters are "&method=start&keyword=" (22), "&module=enabled" (15) and "&_sid=SID1"
    // (10). With the 80 of the path, 8050 letters would fill the limit of 8177 exactly, so one
    // more makes 8178.
    const std::string fits(synods::kMaxGetPath - (kSearchPath.size() + 47), 'k');
    EXPECT_STREQ(ds_search_start((fits + "k").c_str()), "");
    EXPECT_STREQ(ds_last_error(), "Request path for search too long (8178 bytes, limit 8177)");
    EXPECT_EQ(server.request_count(), 0u);

    // The session comes before the arguments.
    ds_disconnect();
    // Drops what the disconnect itself may have sent, so the count at the end covers only the
    // calls below.
    server.clear_requests();
    EXPECT_STREQ(ds_search_start(nullptr), "");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_STREQ(ds_search_results(nullptr, -1, 0), "{}");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_search_clean(nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_STREQ(ds_search_modules(), "{}");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NOT_CONNECTED);
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
