// Download Station's information and settings on the simulator.
#include <string>

#include "fixture.h"

namespace integ {
namespace {

// Reads the NAS's information, statistics and configuration as JSON objects, and changes settings
// to see them read back. The tests share one simulator, so a setting made in one is still in force
// in the next; each therefore sets the values it relies on before checking them.
class Server : public SimSuite {
  public:
    static void SetUpTestSuite() { start_suite_sim({"--tasks", "10", "--tick-ms", kFrozen}); }
};

TEST_F(Server, InformationStatisticsAndConfigurationAreObjects) {
    struct Case {
        const char* name;
        // The three readers take no arguments and return JSON text, so one loop can call them
        // through this pointer.
        const char* (*read)();
        const char* member;
    } cases[] = {
        {"info", ds_info, "version_string"},
        {"stats", ds_stats, "speed_download"},
        {"config", ds_get_config, "default_destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json data(c.read());
        EXPECT_STREQ(ds_last_error(), "");
        EXPECT_TRUE(yyjson_is_obj(data.root())) << data.text();
        // One known member per object tells the replies apart: an empty object, or another call's
        // data, would fail here.
        EXPECT_NE(yyjson_obj_get(data.root(), c.member), nullptr) << data.text();
    }
    EXPECT_EQ(text_of(Json(ds_info()).root(), "version_string"), "3.8.16-3543");
}

TEST_F(Server, SpeedLimitsReadBackFromTheConfiguration) {
    // Sets both limits to known values; the second half needs the 100 to show that a download
    // limit of -1 changed nothing while the upload limit went from 50 to 70.
    EXPECT_EQ(ds_set_speed_limit(100, 50), 0) << ds_last_error();
    EXPECT_STREQ(ds_last_error(), "");
    Json config(ds_get_config());
    EXPECT_EQ(int_of(config.root(), "bt_max_download"), 100);
    EXPECT_EQ(int_of(config.root(), "bt_max_upload"), 50);

    // A negative limit leaves that one as it is.
    EXPECT_EQ(ds_set_speed_limit(-1, 70), 0) << ds_last_error();
    config = Json(ds_get_config());
    EXPECT_EQ(int_of(config.root(), "bt_max_download"), 100);
    EXPECT_EQ(int_of(config.root(), "bt_max_upload"), 70);
}

TEST_F(Server, DefaultDestinationRoundTrip) {
    struct Case {
        const char* set;
        const char* get;
    } cases[] = {{"video/tv", "video/tv"}, {"/music", "music"}, {"downloads", "downloads"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(ds_set_default_destination(c.set), 0) << ds_last_error();
        // The value is read back by two routes, the getter and the configuration object, and both
        // must give it without a leading slash: "/music" becomes "music".
        EXPECT_STREQ(ds_get_default_destination(), c.get);
        EXPECT_STREQ(ds_last_error(), "");
        EXPECT_EQ(text_of(Json(ds_get_config()).root(), "default_destination"), c.get);
    }
}

TEST_F(Server, DestinationOutsideTheSharesIsRefused) {
    // A known default is set first, so that reading "video" at the end proves the refused call
    // left it alone.
    ASSERT_EQ(ds_set_default_destination("video"), 0) << ds_last_error();
    EXPECT_EQ(ds_set_default_destination("nope/x"), 403);
    EXPECT_STREQ(ds_last_error(), "Set default destination failed (code 403: Destination denied)");
    EXPECT_STREQ(ds_get_default_destination(), "video");
}

}  // namespace
}  // namespace integ
