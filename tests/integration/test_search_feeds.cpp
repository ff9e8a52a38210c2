// The NAS's torrent search and its RSS sites, against the simulator: results
// as they come in, added as tasks, the search cleaned; sites refreshed and
// their items added.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace integ {
namespace {

// Runs the torrent search and RSS calls of the library against one simulator that the whole suite
// shares. A search is started, polled until the NAS calls it finished, then checked for order and
// paging, turned into a task and cleaned, in that order, since its id is refused after the
// cleaning. RSS sites are listed, refreshed and listed again before their items become tasks.
// Replies are read through yyjson pointers, so the Json that holds a reply must outlive the
// vectors taken from it.
class SearchFeeds : public SimSuite {
  public:
    // A simulated second per millisecond: a search is finished within a few.
    static void SetUpTestSuite() { start_suite_sim({"--seed", "3", "--tick-ms", "1"}, true); }
};

// A null or non-array value has size 0 in yyjson, so a missing member gives an empty vector and
// the caller's size check reports it.
std::vector<yyjson_val*> members_of(yyjson_val* list) {
    std::vector<yyjson_val*> out;
    std::size_t i, n;
    yyjson_val* element;
    yyjson_arr_foreach(list, i, n, element) out.push_back(element);
    return out;
}

// The search's results once the NAS says it is finished (or after 10 s).
Json finished_results(const std::string& search) {
    // 1000 rounds with a sleep of 10 ms each make up the 10 s; the requests' own time comes on
    // top.
    for (int i = 0; i < 1000; ++i) {
        Json results(ds_search_results(search.c_str(), 0, -1));
        if (yyjson_is_true(yyjson_obj_get(results.root(), "finished"))) return results;
        // An unfinished search is a normal reply, so no error text may be left behind while
        // polling.
        EXPECT_STREQ(ds_last_error(), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "search " << search << " never finished";
    // An empty object lets the caller go on to its own check, which finds no items and stops
    // there.
    return Json("{}");
}

TEST_F(SearchFeeds, ASearchIsReadAddedFromAndCleaned) {
    const Json engines(ds_search_modules());
    const std::vector<yyjson_val*> modules = members_of(yyjson_obj_get(engines.root(), "modules"));
    ASSERT_EQ(modules.size(), 3u) << engines.text();
    std::string disabled;
    for (yyjson_val* engine : modules) {
        if (yyjson_is_false(yyjson_obj_get(engine, "enabled"))) disabled = text_of(engine, "id");
    }
    // Without a disabled engine the module check on the results below would prove nothing.
    ASSERT_FALSE(disabled.empty()) << engines.text();

    const std::string search = ds_search_start("ubuntu");
    ASSERT_FALSE(search.empty()) << ds_last_error();
    const Json results = finished_results(search);
    const std::vector<yyjson_val*> items = members_of(yyjson_obj_get(results.root(), "items"));
    ASSERT_FALSE(items.empty()) << results.text();
    // Offset 0 and limit -1 ask for everything, so the total has to equal the number of items
    // received.
    EXPECT_EQ(int_of(results.root(), "total"), static_cast<std::int64_t>(items.size()));
    for (std::size_t k = 0; k < items.size(); ++k) {
        // Only enabled engines, best seeded first.
        EXPECT_NE(text_of(items[k], "module_id"), disabled);
        // The first item has no predecessor. Equal counts are allowed: seeds of 90, 40, 40 pass,
        // 40, 90 do not.
        if (k > 0) {
            EXPECT_LE(int_of(items[k], "seeds"), int_of(items[k - 1], "seeds"));
        }
    }
    // A page of it.
    const Json page(ds_search_results(search.c_str(), 1, 1));
    const std::vector<yyjson_val*> paged = members_of(yyjson_obj_get(page.root(), "items"));
    // Offset 1 and limit 1 select the second result alone, which is compared with items[1] of the
    // full list.
    ASSERT_EQ(paged.size(), 1u) << page.text();
    if (items.size() > 1) {
        EXPECT_EQ(text_of(paged[0], "dlurl"), text_of(items[1], "dlurl"));
    }

    // The best result, added.
    const std::string id = ds_create_task(text_of(items[0], "dlurl").c_str(), "video");
    ASSERT_FALSE(id.empty()) << ds_last_error();
    EXPECT_EQ(text_of(Json(ds_get_task(id.c_str())).root(), "title"), text_of(items[0], "title"));

    // Cleaned, the search is gone: the NAS's answer, passed on.
    EXPECT_EQ(ds_search_clean(search.c_str()), 0) << ds_last_error();
    // The error text and kind below belong to this call, so they are read before the next library
    // call.
    EXPECT_STREQ(ds_search_results(search.c_str(), 0, -1), "{}");
    EXPECT_STREQ(ds_last_error(), "Search failed (code 501: Invalid parameter)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
    // Cleaning is not repeatable: the id is unknown by now, and the NAS's code comes back as the
    // return value.
    EXPECT_EQ(ds_search_clean(search.c_str()), 501);
}

TEST_F(SearchFeeds, SitesAreRefreshedAndTheirItemsAdded) {
    const Json before(ds_rss_sites());
    const std::vector<yyjson_val*> sites = members_of(yyjson_obj_get(before.root(), "sites"));
    ASSERT_EQ(sites.size(), 2u) << before.text();
    EXPECT_EQ(int_of(before.root(), "total"), 2);
    // The listing gives the id as a number, while the RSS calls take it as text.
    const std::string site = std::to_string(int_of(sites[0], "id"));
    const std::int64_t updated = int_of(sites[0], "last_update");

    EXPECT_EQ(ds_rss_refresh(site.c_str()), 0) << ds_last_error();
    const Json after(ds_rss_sites());
    // Strictly later: a refresh that reports success but leaves the site's time alone fails here.
    EXPECT_GT(int_of(yyjson_arr_get_first(yyjson_obj_get(after.root(), "sites")), "last_update"),
              updated)
        << after.text();
    // An id that is not among the two sites is refused with 101, where the search API answers 501
    // for the same text.
    EXPECT_EQ(ds_rss_refresh("99"), 101);
    EXPECT_STREQ(ds_last_error(), "RSS failed (code 101: Invalid parameter)");

    const Json items(ds_rss_items(site.c_str(), 0, -1));
    const std::vector<yyjson_val*> feeds = members_of(yyjson_obj_get(items.root(), "feeds"));
    // Three items are the least that fill the page below, which takes two from offset 1, the items
    // 1 and 2.
    ASSERT_GE(feeds.size(), 3u) << items.text();
    EXPECT_EQ(int_of(items.root(), "total"), static_cast<std::int64_t>(feeds.size()));
    const Json page(ds_rss_items(site.c_str(), 1, 2));
    const std::vector<yyjson_val*> paged = members_of(yyjson_obj_get(page.root(), "feeds"));
    ASSERT_EQ(paged.size(), 2u) << page.text();
    EXPECT_EQ(text_of(paged[0], "download_uri"), text_of(feeds[1], "download_uri"));

    const std::string link = text_of(feeds[0], "download_uri");
    const std::string id = ds_create_task(link.c_str(), nullptr);
    ASSERT_FALSE(id.empty()) << ds_last_error();
    // The task must carry the feed's link unchanged, as the NAS itself reports it.
    EXPECT_EQ(text_of(Json(ds_get_task(id.c_str())).root(), "uri"), link);

    EXPECT_STREQ(ds_rss_items("99", 0, -1), "{}");
    EXPECT_STREQ(ds_last_error(), "RSS failed (code 101: Invalid parameter)");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_NAS);
}

}  // namespace
}  // namespace integ
