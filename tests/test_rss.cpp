/*
 * Checks the RSS calls against a fake NAS: the requests they send, the JSON they hand back and the
 * errors they leave. Listing and refreshing sites use one endpoint, listing the items of a feed
 * another. A test gives the server a reply, makes the call, then compares the result with the last
 * error and its kind, which have to be read before the next call replaces them. The two listing
 * calls return text and fall back to "{}", while a refresh returns a number.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/nas.h"

using fake::json;

namespace {

const std::string kSitePath =
    "/webapi/DownloadStation/RSSsite.cgi?api=SYNO.DownloadStation.RSS.Site&version=1";
const std::string kFeedPath =
    "/webapi/DownloadStation/RSSfeed.cgi?api=SYNO.DownloadStation.RSS.Feed&version=1";

// Takes no arguments, like items_of_3(), so that both fit one function pointer type and a loop can
// put each reply to both listings.
const char* sites() {
    return ds_rss_sites();
}
// The arguments are fixed and valid, so the reply alone decides the outcome.
const char* items_of_3() {
    return ds_rss_items("3", 0, 100);
}

// Tests start logged in through the base fixture, which is why SID1 turns up in requests although
// no test here logs in.
class Rss : public fake::NasTest {};

TEST_F(Rss, RequestsCarryTheirParametersAndTheSession) {
    fake::Request req = answer(R"({"success":true,"data":{}})", [] { ds_rss_sites(); });
    EXPECT_EQ(req.raw, "GET " + kSitePath +
                           "&method=list&offset=0&limit=-1&_sid=SID1 HTTP/1.1\r\n"
                           "Host: 127.0.0.1:" +
                           std::to_string(server.port()) + "\r\n" + fake::kUserAgent +
                           "Connection: close\r\nCookie: " + fake::kCookie + "\r\n\r\n");
    // The id is encoded for the query: the space in "site 1/a" becomes %20 and the slash %2F.
    req = answer(R"({"success":true})", [] { EXPECT_EQ(ds_rss_refresh("site 1/a"), 0); });
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, kSitePath + "&method=refresh&id=site%201%2Fa&_sid=SID1");
    EXPECT_EQ(req.header("Cookie"), fake::kCookie);
    req = answer(R"({"success":true,"data":{}})", [] { ds_rss_items("3", 10, 25); });
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, kFeedPath + "&method=list&id=3&offset=10&limit=25&_sid=SID1");
    EXPECT_EQ(req.header("Cookie"), fake::kCookie);
    // An ampersand inside an id must not start a new parameter, so it is sent as %26. A limit of
    // -1 is accepted and passed on as it is.
    req = answer(R"({"success":true,"data":{}})", [] { ds_rss_items("a&b", 0, -1); });
    EXPECT_EQ(req.target, kFeedPath + "&method=list&id=a%26b&offset=0&limit=-1&_sid=SID1");
}

// The object under "data" comes back with the same keys, order and number format, without its
// envelope.
TEST_F(Rss, DataPassesThroughAsTheNasSendsIt) {
    const std::string site_list =
        R"({"sites":[{"id":1,"title":"Site","url":"http://x/rss","is_updating":false,)"
        R"("last_update":1700000000}],"total":1})";
    const std::string feed_list =
        R"({"feeds":[{"title":"ep 1","download_uri":"http://x/1.torrent","size":"123"}],)"
        R"("total":1})";
    server.push(json(R"({"success":true,"data":)" + site_list + "}"));
    EXPECT_EQ(sites(), site_list);
    server.push(json(R"({"success":true,"data":)" + feed_list + "}"));
    EXPECT_EQ(items_of_3(), feed_list);
    // Success without any data gives "{}" and no error, so "{}" alone does not mean failure; the
    // last error tells the two apart.
    server.push(json(R"({"success":true})"));
    EXPECT_STREQ(items_of_3(), "{}");
    EXPECT_STREQ(ds_last_error(), "");
}

// Data that is present but not an object is an error, and that includes null, unlike data that is
// left out.
TEST_F(Rss, DataThatIsNoObjectFails) {
    for (const char* data : {"null", "[]", R"("x")", "0"}) {
        for (const char* (*call)() : {sites, items_of_3}) {
            server.push(json(std::string(R"({"success":true,"data":)") + data + "}"));
            EXPECT_STREQ(call(), "{}") << data;
            EXPECT_STREQ(ds_last_error(), "Failed to parse RSS JSON: data is not an object")
                << data;
            EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL) << data;
        }
    }
}

TEST_F(Rss, FailuresNameTheFeeds) {
    struct Case {
        fake::Step reply;
        std::string error;
        // The code is what a refresh returns: the NAS's own, such as 101, or -1 where the reply
        // carries none. A bare "success":false therefore reads "code 0" in the message but returns
        // -1.
        int kind, code;
    } cases[] = {
        {json(R"({"success":false,"error":{"code":101}})"),
         "RSS failed (code 101: Invalid parameter)", DS_ERR_NAS, 101},
        {json(R"({"success":false,"error":{"code":105}})"),
         "RSS failed (code 105: The logged in session does not have permission)", DS_ERR_NAS, 105},
        {json(R"({"success":false})"), "RSS failed (code 0: Synology error)", DS_ERR_NAS, -1},
        {json("<html>"), "Failed to parse RSS JSON: <html>", DS_ERR_PROTOCOL, -1},
        {json(""), "Failed to parse RSS JSON: empty", DS_ERR_PROTOCOL, -1},
        {fake::Step{fake::Action::CloseAtOnce, "", 0},
         "HTTP RSS request failed: Empty response from server", DS_ERR_TRANSPORT, -1},
    };
    for (const auto& c : cases) {
        for (const char* (*call)() : {sites, items_of_3}) {
            // A queued reply answers one request, so it is queued again for each of the three
            // calls.
            server.push(c.reply);
            EXPECT_STREQ(call(), "{}") << c.error;
            EXPECT_EQ(ds_last_error(), c.error);
            EXPECT_EQ(ds_last_error_kind(), c.kind) << c.error;
        }
        server.push(c.reply);
        EXPECT_EQ(ds_rss_refresh("3"), c.code) << c.error;
        EXPECT_EQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), c.kind) << c.error;
    }
}

// An offset must not be negative, and a limit must be positive or -1, so 0 and -3 are refused. The
// site id is checked first: an empty id with offset -1 and limit 0 is reported as an empty id.
TEST_F(Rss, RefusedArgumentsSendNothing) {
    struct Case {
        const char* site;
        int offset, limit;
        const char* error;
    } cases[] = {
        {nullptr, 0, 10, "Site id cannot be empty"}, {"", 0, 10, "Site id cannot be empty"},
        {"", -1, 0, "Site id cannot be empty"},      {"3", -1, 10, "Invalid offset or limit"},
        {"3", 0, 0, "Invalid offset or limit"},      {"3", 5, -3, "Invalid offset or limit"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ds_rss_items(c.site, c.offset, c.limit), "{}") << c.error;
        EXPECT_STREQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT) << c.error;
    }
    // The cast gives both entries of the list the same type; a bare nullptr beside a string
    // literal would not compile here.
    for (const char* site : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(ds_rss_refresh(site), -1);
        EXPECT_STREQ(ds_last_error(), "Site id cannot be empty");
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    }
    EXPECT_EQ(server.request_count(), 0u);

    ds_disconnect();
    // The disconnect above sends a logout of its own, which must not count in the check at the
    // end.
    server.clear_requests();
    EXPECT_STREQ(ds_rss_sites(), "{}");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    // Without a session, that is the error reported even for bad arguments: the connection is
    // checked before the site id, offset and limit.
    EXPECT_EQ(ds_rss_refresh(nullptr), -1);
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_STREQ(ds_rss_items(nullptr, -1, 0), "{}");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NOT_CONNECTED);
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
