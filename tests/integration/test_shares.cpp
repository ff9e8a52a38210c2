// Shared folders and their subfolders on the simulator.
#include <string>
#include <vector>

#include "fixture.h"

namespace integ {
namespace {

// Lists the shares at the root and the folders below them, comparing whole results so that order
// and members count too. An extra nested folder given at start provides a third level to descend
// into. An empty folder and an unknown one both give "[]"; the difference lies in ds_last_error().
class Shares : public SimSuite {
  public:
    static void SetUpTestSuite() {
        start_suite_sim({"--tick-ms", kFrozen, "--folder", "video/tv/news"});
    }
};

TEST_F(Shares, ListsTheSharesAtTheRoot) {
    const Json shares(ds_list_shares());
    EXPECT_STREQ(ds_last_error(), "");
    std::vector<std::string> names;
    for (yyjson_val* share : shares.elements()) {
        const std::string name = text_of(share, "name");
        names.push_back(name);
        // Comparing vectors checks the order of the members as well as their names.
        EXPECT_EQ(keys_of(share), (std::vector<std::string>{"name", "path", "desc", "isdir"}));
        EXPECT_EQ(text_of(share, "path"), "/" + name);
        EXPECT_EQ(text_of(share, "desc"), "");
        EXPECT_TRUE(yyjson_is_true(yyjson_obj_get(share, "isdir"))) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"downloads", "video", "music", "home"}));
}

TEST_F(Shares, ListsTheSubfoldersOfAFolder) {
    struct Case {
        const char* folder;
        // A std::string, so that the comparison below is by content and not by pointer. The texts
        // must match to the byte, including member order and the absence of spaces.
        std::string expected;
    } cases[] = {
        {"video", R"([{"name":"movies","path":"/video/movies","isdir":true},)"
                  R"({"name":"tv","path":"/video/tv","isdir":true}])"},
        {"/video/tv", R"([{"name":"news","path":"/video/tv/news","isdir":true}])"},
        {"video/tv/news", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(ds_list_folders(c.folder), c.expected);
        EXPECT_STREQ(ds_last_error(), "");
    }
}

TEST_F(Shares, UnknownFolderIsRefused) {
    // The text is the same as for a folder without subfolders, so a caller has to look at the
    // error to tell them apart.
    EXPECT_STREQ(ds_list_folders("nope"), "[]");
    EXPECT_STREQ(ds_last_error(),
                 "List folders in nope failed (code 408: No such file or directory)");
}

}  // namespace
}  // namespace integ
