#include <gtest/gtest.h>

#include <string>

#include "support/nas.h"
#include "synology/core/core.h"

using fake::json;

namespace {

const std::string kListApi = "/webapi/entry.cgi?api=SYNO.FileStation.List&version=2";
// An expected folder target is this prefix, the path already percent-encoded, then kFolderSuffix.
// Targets are compared as whole strings, so a change in the order of the parameters fails the
// tests too.
const std::string kFolderPrefix = kListApi + "&method=list&folder_path=";
const std::string kFolderSuffix = "&filetype=dir&_sid=SID1";

// Fixes the folder argument so that the call has the same signature as ds_list_shares and fits the
// table. The path has no leading slash, which the call has to add: the target carries %2Fvideo.
const char* list_video() {
    return ds_list_folders("video");
}

// The stage at which a listing fails, which decides the opening words of its message: no usable
// HTTP reply, a body that is not JSON, or JSON that does not report success.
enum class Kind { Transport, Parse, Refused };

// One listing call with what sets it apart. The transport and parse texts end in ": " because the
// detail follows directly; the refused text has no ending, as " failed (code ...)" is added to it.
struct Listing {
    const char* (*call)();
    std::string target;
    const char* array;  // in the reply's data
    std::string transport;
    std::string parse;
    std::string refused;
};

const Listing kListings[] = {
    {ds_list_shares, kListApi + "&method=list_share&_sid=SID1", "shares",
     "HTTP list shares request failed: ", "Failed to parse list shares JSON: ", "List shares"},
    {list_video, kFolderPrefix + "%2Fvideo" + kFolderSuffix, "files",
     "HTTP list folders request failed: ", "Failed to parse list folders JSON: ",
     "List folders in video"},
};

// Wraps raw JSON elements in a successful reply; the caller supplies the commas between them. With
// "files" and "" it gives {"success":true,"data":{"files":[]}}.
std::string listing_reply(const char* array, const std::string& elements) {
    return std::string(R"({"success":true,"data":{")") + array + "\":[" + elements + "]}}";
}

class Shares : public fake::NasTest {};

TEST_F(Shares, ListingsNeedASessionBeforeTheirArguments) {
    ds_disconnect();
    // Clearing after the disconnect limits the final count to what the calls below send.
    server.clear_requests();
    for (const auto& l : kListings) {
        EXPECT_EQ(l.call(), synods::kEmptyList) << l.target;
        EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    }
    // The cast gives both list items the type const char*; a bare nullptr beside "" would leave
    // the element type undeducible. The session check has to win here, since with a session these
    // same paths get the empty-path message.
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(ds_list_folders(path), synods::kEmptyList);
        EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// With a session in place the argument check is reached, and null and "" get the same message. The
// count of 0 shows that the path is checked before anything goes out.
TEST_F(Shares, EmptyFolderPathIsRefusedUnsent) {
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(ds_list_folders(path), synods::kEmptyList);
        EXPECT_STREQ(ds_last_error(), "Share path cannot be empty");
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Shares, ListingsSendTheirPathWithTheSession) {
    for (const auto& l : kListings) {
        // A reply without data is enough, because this test looks at the request and ignores the
        // result. The session travels twice, as _sid in the target and in the Cookie header.
        fake::Request req = answer(R"({"success":true})", [&] { l.call(); });
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, l.target);
        EXPECT_EQ(req.header("Cookie"), fake::kCookie);
        EXPECT_EQ(req.body, "");
    }
}

// The texts belong to the file API: 408 is "No such file or directory" here, while the task calls
// word the same code differently. Code 422 has no text of its own and falls back to "Synology
// error"; 105 shows that a session-level code is still explained.
TEST_F(Shares, RefusalsUseFileStationTexts) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {408, "No such file or directory"},
        {407, "Operation not permitted"},
        {400, "Invalid parameter of file operation"},
        {402, "System is too busy"},
        {406, "Can't get user/group information from the account server"},
        {414, "File already exists"},
        {421, "Device or resource busy"},
        {599, "No such task of the file operation"},
        {422, "Synology error"},
        {105, "The logged in session does not have permission"},
    };
    for (const auto& l : kListings) {
        for (const auto& c : cases) {
            const std::string code = std::to_string(c.code);
            answer(R"({"success":false,"error":{"code":)" + code + "}}",
                   [&] { EXPECT_EQ(l.call(), synods::kEmptyList); });
            EXPECT_EQ(ds_last_error(), l.refused + " failed (code " + code + ": " + c.text + ")");
        }
    }
}

// A reply counts as success only when it is an object whose success is the boolean true, so "true"
// as a string is refused even with both arrays present. A code written 408.0 is not an integer and
// is reported as 0. A body that cannot be parsed is quoted in the message, and an empty one is
// shown as "empty".
TEST_F(Shares, FailuresNameTheListing) {
    const std::string no_code = " failed (code 0: Synology error)";
    const struct {
        fake::Step reply;
        Kind kind;
        std::string tail;
    } cases[] = {
        {json(R"({"success":false})"), Kind::Refused, no_code},
        {json(R"({"success":false,"error":{"code":408.0}})"), Kind::Refused, no_code},
        {json(R"({"success":"true","data":{"shares":[],"files":[]}})"), Kind::Refused, no_code},
        {json(R"([])"), Kind::Refused, no_code},
        {json("<html>busy</html>"), Kind::Parse, "<html>busy</html>"},
        {json(""), Kind::Parse, "empty"},
        {fake::Step{fake::Action::CloseAtOnce, "", 0}, Kind::Transport,
         "Empty response from server"},
    };
    for (const auto& l : kListings) {
        for (const auto& c : cases) {
            // Joins the listing's own opening to the shared tail. For shares and an HTML body that
            // is "Failed to parse list shares JSON: " followed by "<html>busy</html>".
            const std::string& head = c.kind == Kind::Transport ? l.transport
                                      : c.kind == Kind::Parse   ? l.parse
                                                                : l.refused;
            server.push(c.reply);
            EXPECT_EQ(l.call(), synods::kEmptyList) << head + c.tail;
            EXPECT_EQ(ds_last_error(), head + c.tail);
        }
    }
}

// The message quotes the caller's path unchanged: the space is not encoded and the backslash
// stays, unlike in the request target.
TEST_F(Shares, RefusalNamesTheFolderAsGiven) {
    answer(R"({"success":false,"error":{"code":408}})",
           [] { EXPECT_EQ(ds_list_folders("/a b\\c"), synods::kEmptyList); });
    EXPECT_STREQ(ds_last_error(),
                 "List folders in /a b\\c failed (code 408: No such file or "
                 "directory)");
}

// Once success is true, an absent array or a value of another type under its name counts as
// nothing to list, not as an error.
TEST_F(Shares, NothingToListIsAnEmptyList) {
    for (const auto& l : kListings) {
        const std::string array = l.array;
        for (const std::string& reply :
             {std::string(R"({"success":true})"), std::string(R"({"success":true,"data":[]})"),
              std::string(R"({"success":true,"data":{"other":[1]}})"),
              R"({"success":true,"data":{")" + array + R"(":{"name":"x"}}})",
              R"({"success":true,"data":{")" + array + R"(":"x"}})", listing_reply(l.array, "")}) {
            server.push(json(reply));
            const char* result = l.call();
            EXPECT_STREQ(result, "[]") << reply;
            // The text alone does not tell success from failure: an empty result must read "[]"
            // and still differ from kEmptyList, which the failing calls return.
            EXPECT_NE(result, synods::kEmptyList);
            EXPECT_STREQ(ds_last_error(), "");
        }
    }
}

// One element per rule of an entry: every member present, in order, strings
// and booleans only of their own type, the first of a repeated name, and an
// entry even for what is not an object.
const std::string kElements =
    R"({"name":"video","path":"/video","isdir":true},)"
    R"({"name":5,"path":"/x","desc":"d","isdir":"true"},)"
    R"(7,"s",null,)"
    R"({"isdir":false,"desc":null,"name":"a","name":"b","extra":1,"path":["/p"]},)"
    R"({"path":"/q\"\u00e9","desc":"D","isdir":1,"name":"q"})";

// Seven elements give seven entries. In the second, the number 5 as name becomes "" and the string
// "true" as isdir becomes false; 7, "s" and null turn into blank entries. The escaped é comes back
// as the two UTF-8 bytes C3 A9, written in an ordinary literal because raw strings do not process
// escapes.
TEST_F(Shares, ShareEntriesHaveNamePathDescAndIsdir) {
    server.push(json(listing_reply("shares", kElements)));
    EXPECT_STREQ(ds_list_shares(), R"([{"name":"video","path":"/video","desc":"","isdir":true},)"
                                   R"({"name":"","path":"/x","desc":"d","isdir":false},)"
                                   R"({"name":"","path":"","desc":"","isdir":false},)"
                                   R"({"name":"","path":"","desc":"","isdir":false},)"
                                   R"({"name":"","path":"","desc":"","isdir":false},)"
                                   R"({"name":"a","path":"","desc":"","isdir":false},)"
                                   R"({"name":"q","path":"/q\")"
                                   "\xc3\xa9"
                                   R"(","desc":"D","isdir":false}])");
    EXPECT_STREQ(ds_last_error(), "");
}

// Feeds the same elements to the folder listing: the desc values they carry are dropped, and the
// other members follow the same rules as for shares.
TEST_F(Shares, FolderEntriesHaveNoDesc) {
    server.push(json(listing_reply("files", kElements)));
    EXPECT_STREQ(ds_list_folders("video"), R"([{"name":"video","path":"/video","isdir":true},)"
                                           R"({"name":"","path":"/x","isdir":false},)"
                                           R"({"name":"","path":"","isdir":false},)"
                                           R"({"name":"","path":"","isdir":false},)"
                                           R"({"name":"","path":"","isdir":false},)"
                                           R"({"name":"a","path":"","isdir":false},)"
                                           R"({"name":"q","path":"/q\")"
                                           "\xc3\xa9"
                                           R"(","isdir":false}])");
    EXPECT_STREQ(ds_last_error(), "");
}

// One reply holds both arrays, so reading the wrong one would show up as the other name.
TEST_F(Shares, ListingsReadOnlyTheirOwnArray) {
    const std::string both =
        R"({"success":true,"data":{"shares":[{"name":"s"}],"files":[{"name":"f"}]}})";
    server.push(json(both));
    EXPECT_STREQ(ds_list_shares(), R"([{"name":"s","path":"","desc":"","isdir":false}])");
    server.push(json(both));
    EXPECT_STREQ(ds_list_folders("x"), R"([{"name":"f","path":"","isdir":false}])");
}

// A slash is put in front only if the path does not start with one: "//video" keeps both, and a
// trailing slash stays. A backslash does not count as a slash, so "\video" is sent as %2F%5Cvideo.
// The 600-letter paths would expose a short fixed buffer.
TEST_F(Shares, FolderPathGetsOneLeadingSlashAndIsSentEncoded) {
    const std::string letters(600, 'v');
    const struct {
        std::string given;
        std::string sent;
    } cases[] = {
        {"video", "%2Fvideo"},      {"/video/tv", "%2Fvideo%2Ftv"},   {"video/", "%2Fvideo%2F"},
        {"//video", "%2F%2Fvideo"}, {"\\video", "%2F%5Cvideo"},       {"a b&c", "%2Fa%20b%26c"},
        {letters, "%2F" + letters}, {"/" + letters, "%2F" + letters},
    };
    server.set_handler([](const fake::Request&) { return json(R"({"success":true})"); });
    for (const auto& c : cases) {
        EXPECT_STREQ(ds_list_folders(c.given.c_str()), "[]") << ds_last_error();
        EXPECT_EQ(server.last_request().target, kFolderPrefix + c.sent + kFolderSuffix)
            << c.given.substr(0, 40);
    }
}

TEST_F(Shares, LongFolderPathIsSentWholeUpToTheGetLimit) {
    // The 3 is the encoded leading slash, %2F. The letter f needs no encoding, so each one adds
    // exactly one byte and the target lands on the limit of 8177.
    const std::size_t fixed = kFolderPrefix.size() + 3 + kFolderSuffix.size();
    std::string path(synods::kMaxGetPath - fixed, 'f');
    fake::Request req = answer(R"({"success":true})", [&] {
        EXPECT_STREQ(ds_list_folders(path.c_str()), "[]");
        EXPECT_STREQ(ds_last_error(), "");
    });
    EXPECT_EQ(req.target, kFolderPrefix + "%2F" + path + kFolderSuffix);

    server.clear_requests();
    // One more byte makes 8178. The path must then be refused and not cut short, since a shortened
    // path would name another folder.
    path += 'f';
    EXPECT_EQ(ds_list_folders(path.c_str()), synods::kEmptyList);
    EXPECT_STREQ(ds_last_error(),
                 "Request path for list folders too long (8178 bytes, limit 8177)");
    EXPECT_EQ(server.request_count(), 0u);
}

// The name alone is 600,000 bytes, so a size cap on the reply or on the returned text would cut it
// and fail the comparison.
TEST_F(Shares, LargeListingIsReturnedWhole) {
    const std::string name(600000, 'n');
    server.push(json(listing_reply("shares", R"({"name":")" + name + "\"}")));
    EXPECT_EQ(std::string(ds_list_shares()),
              R"([{"name":")" + name + R"(","path":"","desc":"","isdir":false}])");
    EXPECT_STREQ(ds_last_error(), "");
}

}  // namespace
