/*
 * Drives ds_add_torrent against a scripted NAS and checks when an upload refused by the version 1
 * task API is sent again to SYNO.DownloadStation2.Task on entry.cgi. The upload helper queues one
 * reply per expected request, so the reply list sets the path and the returned requests show which
 * API was used. The choice of version 2 lives in the library's session: it carries over between
 * uploads within a test until the next login.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/nas.h"
#include "synods.h"

using fake::json;

namespace {

const std::string kBoundary = "----TdBoundary98234710293847";
constexpr const char* kCreated = R"({"success":true,"data":{"task_id":["dbid_7"]}})";
constexpr const char* kTaskCgi = "/webapi/DownloadStation/task.cgi";

std::string refusal(int code) {
    return R"({"success":false,"error":{"code":)" + std::to_string(code) + "}}";
}

// A torrent file in a fresh directory, removed with it.
class TorrentFile {
  public:
    explicit TorrentFile(const std::string& bytes) {
        char name[] = "/tmp/synods-upload-XXXXXX";
        if (::mkdtemp(name)) dir_ = name;
        path_ = dir_ + "/ubuntu.torrent";
        // The unnamed stream closes at the end of this statement, so the bytes are written out
        // before an upload reads them.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TorrentFile() {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const char* path() const { return path_.c_str(); }

  private:
    std::string dir_, path_;
};

class UploadV2 : public fake::NasTest {
  protected:
    // The length is given because a plain literal would stop at the NUL, after 7 of the 12 bytes.
    const std::string bytes{"d4:info\0\xff\r\ne", 12};
    // Must stay below bytes, as members are initialised in declaration order.
    TorrentFile torrent{bytes};

    // Uploads with the scripted replies; returns the requests it made.
    std::vector<fake::Request> upload(const std::vector<std::string>& replies, int expected_rc,
                                      const char* destination = "video") {
        server.clear_requests();
        for (const std::string& reply : replies) server.push(json(reply));
        EXPECT_EQ(ds_add_torrent(torrent.path(), destination), expected_rc) << ds_last_error();
        return server.requests();
    }
};

TEST_F(UploadV2, FallbackIsTheExactVersion2Upload) {
    // A backslash, a tab and a non-ASCII letter show the JSON string.
    const auto sent = upload({refusal(101), kCreated}, 0, "/video\\new\tcaf\xc3\xa9");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, kTaskCgi);
    const std::string part = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=";
    // api, version and method go as bare text, while type, file and destination are JSON. The
    // destination loses its leading slash, its backslash is doubled and its tab becomes \t, with
    // the UTF-8 bytes kept.
    const std::string body = part + "\"api\"\r\n\r\nSYNO.DownloadStation2.Task\r\n" +  //
                             part + "\"version\"\r\n\r\n2\r\n" +                       //
                             part + "\"method\"\r\n\r\ncreate\r\n" +                   //
                             part + "\"type\"\r\n\r\n\"file\"\r\n" +                   //
                             part + "\"file\"\r\n\r\n[\"torrent\"]\r\n" +              //
                             part + "\"destination\"\r\n\r\n\"video\\\\new\\tcaf\xc3\xa9\"\r\n" +
                             part + "\"create_list\"\r\n\r\nfalse\r\n" +  //
                             part + "\"torrent\"; filename=\"ubuntu.torrent\"\r\n" +
                             "Content-Type: application/x-bittorrent\r\n\r\n" + bytes + "\r\n--" +
                             kBoundary + "--\r\n";
    const std::string head =
        "POST /webapi/entry.cgi?_sid=SID1 HTTP/1.1\r\nHost: 127.0.0.1:" +
        std::to_string(server.port()) + "\r\n" + fake::kUserAgent +
        "Connection: close\r\n"
        "Cookie: id=SID1; did=DID1\r\nContent-Type: multipart/form-data; boundary=" +
        kBoundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    EXPECT_EQ(sent[1].raw, head + body);
    EXPECT_STREQ(ds_last_error(), "");
}

TEST_F(UploadV2, OnlyAGoneApiOrMethodFallsBack) {
    for (int code : {101, 102, 103, 104}) {
        ds_disconnect();
        SetUp();  // a new session forgets the choice
        const auto sent = upload({refusal(code), kCreated}, 0);
        ASSERT_EQ(sent.size(), 2u) << code;
        EXPECT_EQ(sent[1].target, "/webapi/entry.cgi?_sid=SID1");
    }
    for (int code : {105, 400, 401, 403}) {
        const auto sent = upload({refusal(code)}, code);
        EXPECT_EQ(sent.size(), 1u) << code;
    }
    // A reply that is not the NAS's envelope names no code to go by, from
    // version 1 or version 2.
    ds_disconnect();
    SetUp();
    // Without a success field, 102 is still the return value but triggers no second request, and
    // the error kind is protocol rather than NAS.
    EXPECT_EQ(upload({R"({"error":{"code":102}})"}, 102).size(), 1u);
    EXPECT_STREQ(ds_last_error(),
                 "Add torrent failed (code 102: The requested API does not exist)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
    // Version 2 answers with success as a string. Its 102 is returned instead of the earlier 101,
    // because a malformed reply does not count as version 2 being absent.
    EXPECT_EQ(upload({refusal(101), R"({"success":"false","error":{"code":102}})"}, 102).size(),
              2u);
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
}

TEST_F(UploadV2, NasWithoutVersion2GivesTheVersion1Answer) {
    const struct {
        int v1;
        const char* error;
    } cases[] = {
        {101, "Add torrent failed (code 101: Invalid parameter)"},
        {103, "Add torrent failed (code 103: The requested method does not exist)"},
    };
    for (const auto& c : cases) {
        // Code 102 from version 2 means that API is absent too, so the caller gets the first
        // answer: 101 then 102 returns 101, with the message of 101.
        EXPECT_EQ(upload({refusal(c.v1), refusal(102)}, c.v1).size(), 2u);
        EXPECT_STREQ(ds_last_error(), c.error);
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
        EXPECT_EQ(ds_last_nas_code(), c.v1);
    }
    // Nothing was remembered: version 1 goes first again.
    const auto sent = upload({kCreated}, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, kTaskCgi);
}

TEST_F(UploadV2, Version2RefusalIsItsOwn) {
    // Code 120 does not say that version 2 is absent, so it replaces the 101 that led there.
    upload({refusal(101), refusal(120)}, 120);
    EXPECT_STREQ(ds_last_error(), "Add torrent failed (code 120: Synology error)");
    EXPECT_EQ(ds_last_nas_code(), 120);
    // Version 1 goes first again, so the refused version 2 upload was not remembered: otherwise
    // the 101 would be the answer instead of -1.
    upload({refusal(101), "<html>"}, -1);
    EXPECT_STREQ(ds_last_error(), "Failed to parse add_torrent JSON response: <html>");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_PROTOCOL);
}

TEST_F(UploadV2, ChoiceIsRememberedUntilTheNextLogin) {
    upload({refusal(101), kCreated}, 0);
    for (int i = 0; i < 2; ++i) {
        const auto sent = upload({kCreated}, 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, "/webapi/entry.cgi?_sid=SID1");
    }
    // The NAS may change its mind too: a refusal there is the call's answer.
    EXPECT_EQ(upload({refusal(102)}, 102).size(), 1u);
    server.push(json(R"({"success":true,"data":{"sid":"SID2"}})"));
    ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "secret"), 0);
    const auto sent = upload({kCreated}, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, kTaskCgi);
}

TEST_F(UploadV2, RenewedSessionIsInEveryUploadAfterIt) {
    ASSERT_EQ(ds_set_auto_relogin(1), 0);
    server.push(json(R"({"success":true,"data":{"sid":"OLD"}})"));
    ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "secret"), 0);
    // The replies map to four requests: version 1 with OLD gets 106, the login yields NEW, version
    // 1 is repeated with NEW and refused with 101, and version 2 creates the task.
    const auto sent = upload(
        {refusal(106), R"({"success":true,"data":{"sid":"NEW"}})", refusal(101), kCreated}, 0);
    // Switched off before the ASSERT below, which on failure would leave the test at once and skip
    // it.
    ds_set_auto_relogin(0);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(sent[0].body.find("name=\"_sid\"\r\n\r\nOLD\r\n"), std::string::npos);
    EXPECT_NE(sent[2].body.find("name=\"_sid\"\r\n\r\nNEW\r\n"), std::string::npos);
    EXPECT_EQ(sent[3].target, "/webapi/entry.cgi?_sid=NEW");
    // Each body holds the whole file once.
    for (std::size_t i : {0u, 2u, 3u}) {
        // Equal first and last positions mean one copy, but also hold when the bytes are missing,
        // hence the second check. Request 1 is the login and is left out.
        EXPECT_EQ(sent[i].body.find(bytes), sent[i].body.rfind(bytes)) << i;
        EXPECT_NE(sent[i].body.find(bytes), std::string::npos) << i;
    }
}

}  // namespace
