// Accounts against the simulator: the upload API of current firmware, 2-step
// verification with trusted devices, and sessions that end under a running host.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fixture.h"

namespace integ {
namespace {

class Accounts : public ::testing::Test {
  protected:
    void TearDown() override {
        ds_disconnect();
        ds_set_auto_relogin(0);
        ds_set_device_id(nullptr);
    }
};

// A torrent file of its own, removed with its directory.
struct TorrentFile {
    std::string dir, path;
    explicit TorrentFile(const std::string& bytes) {
        std::string pattern = ::testing::TempDir() + "synods-integ-XXXXXX";
        if (mkdtemp(&pattern[0])) dir = pattern;
        path = dir + "/debian.torrent";
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TorrentFile() {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
};

TEST_F(Accounts, TorrentUploadWorksOnCurrentFirmware) {
    auto sim = start_sim({"--firmware", "7", "--tick-ms", kFrozen});
    ASSERT_NE(sim, nullptr);
    ASSERT_NO_FATAL_FAILURE(connect_to(*sim));
    const TorrentFile first("d4:infod6:lengthi1024e4:name10:debian.isoee");
    const TorrentFile second("d4:infod6:lengthi2048e4:name9:other.isoee");
    // The first upload finds version 2 by falling back, the second goes there at once.
    EXPECT_EQ(ds_add_torrent(first.path.c_str(), "/video/tv"), 0) << ds_last_error();
    EXPECT_EQ(ds_add_torrent(second.path.c_str(), nullptr), 0) << ds_last_error();
    const Json tasks(ds_list_tasks());
    yyjson_val* debian = find_by(tasks, "title", "debian.iso");
    ASSERT_NE(debian, nullptr) << tasks.text();
    EXPECT_EQ(text_of(debian, "destination"), "video/tv");
    EXPECT_EQ(int_of(debian, "size_total"), 1024);
    yyjson_val* other = find_by(tasks, "title", "other.iso");
    ASSERT_NE(other, nullptr) << tasks.text();
    EXPECT_EQ(text_of(other, "destination"), "downloads");
    // The version 2 form carries the destination check too.
    EXPECT_EQ(ds_add_torrent(first.path.c_str(), "nowhere"), 403);
    EXPECT_STREQ(ds_last_error(), "Add torrent failed (code 403: Destination denied)");
}

TEST_F(Accounts, CodeOnceThenTrustedDevice) {
    auto sim = start_sim({"--otp", "246810"});
    ASSERT_NE(sim, nullptr);
    const char* pw = kPassword.c_str();
    EXPECT_EQ(ds_connect(kHost, sim->port(), kAccount, pw), 403);
    EXPECT_STREQ(ds_last_error(), "Login failed (code 403: 2-step verification code required)");
    EXPECT_EQ(ds_connect_otp(kHost, sim->port(), kAccount, pw, "000000"), 404);
    EXPECT_STREQ(ds_last_error(),
                 "Login failed (code 404: Failed to authenticate 2-step verification code)");
    ASSERT_EQ(ds_connect_otp(kHost, sim->port(), kAccount, pw, "246810"), 0) << ds_last_error();
    const std::string device = ds_device_id();
    ASSERT_FALSE(device.empty());
    ds_disconnect();
    ASSERT_EQ(ds_set_device_id(device.c_str()), 0);
    ASSERT_EQ(ds_connect(kHost, sim->port(), kAccount, pw), 0) << ds_last_error();
    EXPECT_EQ(ds_device_id(), device);
    const Json info(ds_info());
    EXPECT_STREQ(ds_last_error(), "");
    EXPECT_TRUE(yyjson_is_obj(info.root())) << info.text();
}

TEST_F(Accounts, EndedSessionsAreRenewedWhenAsked) {
    auto sim = start_sim({"--otp", "135790", "--session-ttl", "1", "--tick-ms", kFrozen});
    ASSERT_NE(sim, nullptr);
    ASSERT_EQ(ds_set_auto_relogin(1), 0);
    // The device token of the code logs in again; the code could not.
    ASSERT_EQ(ds_connect_otp(kHost, sim->port(), kAccount, kPassword.c_str(), "135790"), 0)
        << ds_last_error();
    // Ended, as a NAS restart ends it (119).
    ASSERT_NO_FATAL_FAILURE(sim_control(*sim, "/sim/invalidate-sessions"));
    EXPECT_EQ(ds_add_url("https://example.com/a.iso", "video"), 0) << ds_last_error();
    // Unused past its time to live, the session times out (106).
    ASSERT_NO_FATAL_FAILURE(sim_control(*sim, "/sim/expire-sessions?idle=2"));
    EXPECT_EQ(ds_pause("dbid_1"), 0) << ds_last_error();
    const Json tasks(ds_list_tasks());
    EXPECT_EQ(ds_last_error(), std::string());
    EXPECT_EQ(text_of(find_by(tasks, "id", "dbid_1"), "status"), "paused") << tasks.text();

    // Off, the host sees the refusal.
    ASSERT_EQ(ds_set_auto_relogin(0), 0);
    ASSERT_NO_FATAL_FAILURE(sim_control(*sim, "/sim/invalidate-sessions"));
    EXPECT_EQ(ds_resume("dbid_1"), 119);
    EXPECT_STREQ(ds_last_error(), "resume failed (code 119: Invalid SID)");
}

}  // namespace
}  // namespace integ
