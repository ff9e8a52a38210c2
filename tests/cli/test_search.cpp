// The NAS's torrent search and RSS feeds through the tool against the simulator: results
// shown and added, the search cleaned on the NAS however the command ends, feed items added.
#include <gtest/gtest.h>
#include <synods.h>
#include <yyjson.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// Drives the tool's torrent search and RSS commands against the simulator and checks both what
// they print and what they leave on the NAS. A run of the tool is followed by a look through the
// library: results_of() gives the expected results in the tool's order, search_known() tells
// whether a search was cleaned, and ds_get_task() shows what a task was made from. The simulator
// numbers its searches in the order they start, whoever starts them, so ids such as "search2"
// depend on the calls made before. DocFree lets a unique_ptr release a parsed yyjson document.
struct DocFree {
    void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
};
using Doc = std::unique_ptr<yyjson_doc, DocFree>;

// The Doc is empty when the text is not JSON. Values and strings reached through it belong to the
// document and must be copied before it goes.
Doc parse(const std::string& text) {
    return Doc(yyjson_read(text.data(), text.size(), 0));
}

// Holds its own copies of the texts, so items outlive the document they were read from.
struct Item {
    std::string title;
    std::string link;
    std::int64_t seeds;
};

// The simulator's results come in over two simulated seconds, and its feeds need no time.
class CliSearch : public Cli {
  protected:
    CliSearch() : Cli("20") {}

    // The library's session on the simulator, for what the tool's runs left there.
    struct Connected {
        // The ds_ calls take no session handle, so the tests keep only one Connected alive at a
        // time. EXPECT is used because ASSERT cannot return from a constructor.
        explicit Connected(int port) {
            EXPECT_EQ(ds_connect("127.0.0.1", port, "admin", kPassword), 0) << ds_last_error();
        }
        // Runs on early returns too, so a failed ASSERT does not leave the library connected for
        // the next test.
        ~Connected() { ds_disconnect(); }
    };

    // Whether the NAS still knows the search: a search cleaned is the NAS's 501.
    bool search_known(const std::string& id) {
        // Opens a session of its own, so it must not be called while the caller holds a Connected.
        const Connected session(sim_->port());
        // The results themselves do not matter here; the error text and the NAS code left behind
        // by the call decide.
        ds_search_results(id.c_str(), 0, 1);
        const std::string error = ds_last_error();
        if (error.empty()) return true;
        // Any other error also returns false but fails the test here, so a refused login cannot
        // pass for a cleaned search.
        EXPECT_EQ(ds_last_nas_code(), 501) << error;
        return false;
    }

    // The results of a search of `keyword` by the library, most seeds first as the tool
    // numbers them (the simulator gives the same results for a keyword every time).
    std::vector<Item> results_of(const std::string& keyword) {
        const Connected session(sim_->port());
        // Uses up a search number: a run of the tool after one call to this on a fresh simulator
        // is search2.
        const std::string id = ds_search_start(keyword.c_str());
        EXPECT_NE(id, "") << ds_last_error();
        std::string text;
        // Polls up to 200 times with 20 ms between, about 4 s in all, and leaves as soon as the
        // reply says it is finished.
        for (int i = 0; i < 200; ++i) {
            text = ds_search_results(id.c_str(), 0, -1);
            if (text.find("\"finished\":true") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Comes after the last read, because a cleaned search answers 501 instead of its results.
        EXPECT_EQ(ds_search_clean(id.c_str()), 0) << ds_last_error();
        const Doc doc = parse(text);
        std::vector<Item> items;
        yyjson_arr_iter iter =
            yyjson_arr_iter_with(yyjson_obj_get(yyjson_doc_get_root(doc.get()), "items"));
        while (yyjson_val* item = yyjson_arr_iter_next(&iter)) {
            items.push_back({yyjson_get_str(yyjson_obj_get(item, "title")),
                             yyjson_get_str(yyjson_obj_get(item, "dlurl")),
                             yyjson_get_sint(yyjson_obj_get(item, "seeds"))});
        }
        // A stable sort keeps the NAS's order among equal seeds, so number N in the tool's table
        // is element N - 1 here.
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return a.seeds > b.seeds; });
        return items;
    }

    std::unique_ptr<Live> start(std::vector<std::string> args, Live::Terminal terminal) {
        args.insert(args.begin(), SYNODS_CLI);
        return Live::start(args, env(), terminal);
    }
};

// The titles of a search table's rows, in their order.
std::vector<std::string> titles_of(const std::string& table) {
    std::vector<std::string> titles;
    // The engine names are spelled out because one of them contains a blank: a general pattern
    // could not tell where the engine ends and the title begins.
    const std::regex row(R"((^|\n) *([0-9]+) +[0-9,]+ +[0-9,]+ +[0-9.]+ [KMGT]?i?B +[0-9-]+ )"
                         R"([0-9:]+ +(Tidepool|Harbour Index) +([^\n]+))");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
         it != std::sregex_iterator(); ++it) {
        // Checks the numbering on the way: the first row must be 1, and each later row one more
        // than the row before.
        EXPECT_EQ((*it)[2].str(), std::to_string(titles.size() + 1)) << table;
        titles.push_back((*it)[4].str());
    }
    return titles;
}

TEST_F(CliSearch, ShowsTheResultsMostSeedsFirstAndCleansTheSearch) {
    const std::string table = ok({"search", "ubuntu"});
    EXPECT_TRUE(has_line(table, " *# +SEEDS +LEECHERS +SIZE +DATE +ENGINE +TITLE")) << table;
    // The tool's run above was the first search on this simulator. results_of() below takes
    // search2, which makes the limited run search3.
    EXPECT_FALSE(search_known("search1"));

    const std::vector<Item> expected = results_of("ubuntu");
    ASSERT_GE(expected.size(), 8u);
    std::vector<std::string> titles;
    for (const auto& item : expected) titles.push_back(item.title);
    EXPECT_EQ(titles_of(table), titles) << table;
    // One line for each result and one for the heading, so nothing else may be printed.
    EXPECT_EQ(count_of(table, "\n"), static_cast<int>(expected.size()) + 1) << table;

    const std::string limited = ok({"search", "ubuntu", "--limit", "3"});
    // The limit keeps the first three by seeds, not the first three that came in.
    EXPECT_EQ(titles_of(limited), std::vector<std::string>(titles.begin(), titles.begin() + 3))
        << limited;
    EXPECT_FALSE(search_known("search3"));
}

TEST_F(CliSearch, AddsTheResultsChosenByTheirNumbers) {
    const std::vector<Item> results = results_of("debian");  // search1
    ASSERT_GE(results.size(), 4u);
    // Comma lists and repeated --add options add up: 1,3 and 4 pick results[0], results[2] and
    // results[3], which become tasks in that order.
    const Outcome o = synods({"search", "debian", "--add", "1,3", "--add", "4", "--dest", "video"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("Added " + results[0].title +
                         " as dbid_1\n"
                         "Added " +
                         results[2].title +
                         " as dbid_2\n"
                         "Added " +
                         results[3].title + " as dbid_3\n"),
              std::string::npos)
        << o.out;
    EXPECT_FALSE(search_known("search2"));

    // Opened only now, because search_known() above needed the library's session for itself.
    const Connected session(sim_->port());
    for (const auto& [id, item] :
         {std::pair{"dbid_1", results[0]}, std::pair{"dbid_3", results[3]}}) {
        const std::string task = ds_get_task(id);
        EXPECT_NE(task.find("\"title\":" + std::string("\"") + item.title + "\""),
                  std::string::npos)
            << task;
        EXPECT_NE(task.find("\"destination\":\"video\""), std::string::npos) << task;
    }
}

TEST_F(CliSearch, JsonIsTheResultsUnchangedWithWhatWasAdded) {
    const Outcome plain = synods({"--json", "search", "ubuntu"});
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    const Doc doc = parse(plain.out);
    ASSERT_TRUE(doc) << plain.out;
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    EXPECT_TRUE(yyjson_get_bool(yyjson_obj_get(root, "finished"))) << plain.out;
    // As many items as the total says: the whole list is printed, not a page of it.
    EXPECT_EQ(yyjson_arr_size(yyjson_obj_get(root, "items")),
              static_cast<std::size_t>(yyjson_get_sint(yyjson_obj_get(root, "total"))));

    const Outcome added = synods({"--json", "search", "ubuntu", "--add", "2"});
    EXPECT_EQ(added.exit_code, 0) << added.err;
    // The prefix {"results": is 11 characters long; with --add, the plain reply is wrapped in an
    // object instead of being printed bare.
    EXPECT_EQ(added.out.substr(0, 11), "{\"results\":") << added.out;
    // The same keyword gives the same results: the first run's text, inside.
    EXPECT_NE(added.out.find(plain.out.substr(0, plain.out.size() - 1)), std::string::npos);
    EXPECT_TRUE(
        std::regex_search(added.out, std::regex(R"(,"added":\[\{"url":"magnet:[^"]+",)"
                                                R"("title":"[^"]+","id":"dbid_1","ok":true)")))
        << added.out;
}

TEST_F(CliSearch, EnginesAreListed) {
    EXPECT_EQ(ok({"search", "--engines"}),
              "ID        TITLE          ENABLED\n"
              "tidepool  Tidepool       yes\n"
              "harbour   Harbour Index  yes\n"
              "lantern   Lantern        no\n");
    const Connected session(sim_->port());
    const std::string modules = ds_search_modules();
    // The tool prints the library's text as it is and adds only the newline.
    EXPECT_EQ(ok({"--json", "search", "--engines"}), modules + "\n");
}

TEST_F(CliSearch, WrongRequestsAreRefused) {
    // Exit code 2 is for a command line that is wrong in itself. Number 99 gives 1, since it can
    // be refused only once the results are known.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;  // a regular expression for its first line
    } cases[] = {
        {{"search"}, 2, "synods: give a keyword, or --engines"},
        {{"search", "x", "--add", "0"}, 2, "synods: --add must be .*"},
        {{"search", "x", "--add", "1,two"}, 2, "synods: --add must be a whole number"},
        {{"search", "x", "--limit", "0"}, 2, "synods: --limit must be .*"},
        {{"search", "x", "--timeout", "0"}, 2, "synods: --timeout must be .*"},
        {{"search", "ubuntu", "--engines"}, 2, "synods: --engines takes no keyword"},
        {{"search", "ubuntu", "--add", "99"}, 1, "synods: no result number 99 \\([0-9]+ shown\\)"},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args.back() << ": " << o.err;
        // Anchored at the start and ended by a newline, so the message must be the whole first
        // line; more lines may follow it.
        EXPECT_TRUE(std::regex_search(o.err, std::regex("^" + c.err + "\n")))
            << c.args.back() << ": " << o.err;
    }
    EXPECT_EQ(ok({"list"}), "No tasks.\n");  // nothing added
    EXPECT_FALSE(search_known("search1"));   // the one that ran, for "--add 99"
}

// With time stopped no search ever finishes: the timeout ends the wait, shows what came
// and cleans the search all the same.
TEST_F(Cli, ASearchThatTimesOutIsCleaned) {
    const Outcome o = synods({"search", "ubuntu", "--timeout", "1"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.out, "No results.\n");
    EXPECT_EQ(o.err,
              "synods: the search had not finished after 1 s; these are the results so far\n");
    // This test uses the plain Cli fixture, which has no Connected, so it connects and disconnects
    // by hand.
    ASSERT_EQ(ds_connect("127.0.0.1", sim_->port(), "admin", kPassword), 0) << ds_last_error();
    // An empty object alone could mean several things; together with the 501 it means that the
    // search is gone.
    EXPECT_EQ(ds_search_results("search1", 0, 1), std::string("{}"));
    EXPECT_EQ(ds_last_nas_code(), 501) << ds_last_error();
    ds_disconnect();
}

class CliSearchStopped : public CliSearch {
  protected:
    // Runs after the constructor of CliSearch, so the tests meet a simulator whose time
    // practically stands still: searches stay unfinished and refreshes stay under way.
    CliSearchStopped() { launch("1000000"); }
};

// Ctrl-C ends the wait with 130, on a terminal (where a live line said how it went) and
// elsewhere (quiet), and the search is cleaned on the NAS.
TEST_F(CliSearchStopped, ASearchStoppedByCtrlCIsCleaned) {
    // Both cases run on one simulator, so the second one's search has the next number.
    struct Case {
        Live::Terminal terminal;
        const char* search_id;
    } cases[] = {{{100, 30}, "search1"}, {{0, 0}, "search2"}};
    for (const auto& c : cases) {
        auto live = start({"search", "ubuntu"}, c.terminal);
        if (c.terminal.columns > 0) {
            ASSERT_TRUE(live->expect("Searching for \"ubuntu\": 0 results, [0-9]+s"))
                << live->output();
        } else {
            // Without a terminal there is no text to wait for, so the NAS is asked instead, up to
            // 500 times 10 ms apart. A signal sent earlier could stop the tool before it had any
            // search to clean.
            for (int i = 0; i < 500 && !search_known(c.search_id); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Shows that the search existed before the signal; otherwise its absence afterwards would
        // prove nothing.
        ASSERT_TRUE(search_known(c.search_id));
        live->signal(SIGINT);
        EXPECT_EQ(live->wait(), 130) << live->output();
        EXPECT_FALSE(search_known(c.search_id)) << c.search_id;
        if (c.terminal.columns == 0) {
            EXPECT_EQ(live->output().find("Searching"), std::string::npos) << live->output();
        }
    }
}

TEST_F(CliSearch, RssSitesAreListedAndRefreshed) {
    const std::string sites = ok({"rss"});
    EXPECT_TRUE(has_line(sites, "ID +LAST UPDATE +UPDATING +TITLE")) << sites;
    EXPECT_TRUE(has_line(sites, " 1 +[0-9-]+ [0-9:]+ +no +Linux distributions")) << sites;
    EXPECT_TRUE(has_line(sites, " 2 +[0-9-]+ [0-9:]+ +no +Tidemoor radio")) << sites;
    {
        const Connected session(sim_->port());
        const std::string text = ds_rss_sites();
        EXPECT_EQ(ok({"--json", "rss"}), text + "\n");
    }
    // Each row gives the arguments, the exit code, the whole output and the whole error text. An
    // unknown number and a word that is no number get the same message.
    expect_outcomes({
        {{"rss", "refresh", "2"}, 0, "Refreshing site 2\n", ""},
        {{"rss", "refresh", "all"}, 0, "Refreshing every site\n", ""},
        {{"--json", "rss", "refresh", "1"}, 0, "{\"ok\":true}\n", ""},
        {{"rss", "refresh", "9"}, 1, "", "synods: No RSS site 9 (see synods rss)\n"},
        {{"rss", "items", "9"}, 1, "", "synods: No RSS site 9 (see synods rss)\n"},
        {{"rss", "items", "x"}, 1, "", "synods: No RSS site x (see synods rss)\n"},
    });
}

TEST_F(CliSearchStopped, ARefreshedSiteShowsAsUpdating) {
    // With time stopped the refresh cannot end between the two runs, so the "yes" is sure to be
    // seen; site 2 shows that only the chosen one is touched.
    ok({"rss", "refresh", "1"});
    const std::string sites = ok({"rss"});
    EXPECT_TRUE(has_line(sites, " 1 +[0-9-]+ [0-9:]+ +yes +Linux distributions")) << sites;
    EXPECT_TRUE(has_line(sites, " 2 +[0-9-]+ [0-9:]+ +no +Tidemoor radio")) << sites;
}

TEST_F(CliSearch, FeedItemsAreListedMatchedAndAdded) {
    const std::string items = ok({"rss", "items", "1"});
    EXPECT_TRUE(has_line(items, "# +TIME +SIZE +TITLE")) << items;
    EXPECT_TRUE(has_line(
        items, "1 +[0-9-]+ [0-9:]+ +[0-9.]+ [KMG]iB +debian-12\\.5\\.0-amd64-netinst\\.iso"))
        << items;
    // The heading and five items.
    EXPECT_EQ(count_of(items, "\n"), 6) << items;
    std::string feed;
    {
        // The inner block ends this session before the one further down begins.
        const Connected session(sim_->port());
        feed = ds_rss_items("2", 0, -1);
    }
    EXPECT_EQ(ok({"--json", "rss", "items", "2"}), feed + "\n");

    // The pattern is in lower case while the titles begin with "Episode", so matching takes no
    // account of case. It picks episodes 41 and 42, which with the heading make the three lines
    // expected below.
    const std::string matched = ok({"rss", "items", "2", "--match", "episode 4[12]*"});
    EXPECT_EQ(count_of(matched, "\n"), 3) << matched;

    const std::string added =
        ok({"rss", "items", "2", "--match", "episode 4[12]*", "--all", "--dest", "music"});
    const std::regex line("Added (Episode 4[12][^\n]*) as (dbid_[12])\n");
    // The distance between the two iterators is the number of matches, one for each item added.
    EXPECT_EQ(std::distance(std::sregex_iterator(added.begin(), added.end(), line),
                            std::sregex_iterator()),
              2)
        << added;
    // Each task was made from its item's link, into the folder asked for.
    const Connected session(sim_->port());
    for (const char* id : {"dbid_1", "dbid_2"}) {
        const std::string task = ds_get_task(id);
        // The delimiter re is needed because the pattern contains )", which would end a plain raw
        // string.
        const std::regex uri(
            R"re("uri":"(https://podcast\.example\.com/episodes/episode-4[12]\.mp3)")re");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(task, found, uri)) << task;
        // The link found in the task must be one the feed itself gave, which ties the task to its
        // item.
        EXPECT_NE(feed.find("\"download_uri\":\"" + found[1].str() + "\""), std::string::npos);
        EXPECT_NE(task.find("\"destination\":\"music\""), std::string::npos) << task;
    }
}

TEST_F(CliSearch, FeedItemsThatCannotBeAddedAreEachReported) {
    const Outcome o =
        synods({"rss", "items", "1", "--match", "debian*", "--all", "--dest", "nowhere"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out, "");
    // Both matching items need a line of their own: the first failure must not end the command.
    const std::regex line("synods: debian-12\\.5\\.0-(amd64|arm64)-netinst\\.iso: .*code 403.*\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(o.err.begin(), o.err.end(), line),
                            std::sregex_iterator()),
              2)
        << o.err;
    // Matching nothing is not an error: the command says so on its normal output.
    EXPECT_EQ(ok({"rss", "items", "1", "--match", "nothing*", "--all"}), "No item to add.\n");
    EXPECT_EQ(ok({"list"}), "No tasks.\n");
}

// Items are numbered as the list shows them (with --match, among those matching); --add
// takes those numbers, and an item that is already a task is skipped unless --again.
TEST_F(CliSearch, FeedItemsAreAddedByTheirNumbersOnce) {
    const std::string listed = ok({"rss", "items", "1"});
    std::vector<std::string> titles;
    const std::regex row("(^|\n) *([0-9]+) +[0-9-]+ [0-9:]+ +[0-9.]+ [KMG]iB +([^\n]+)");
    for (auto it = std::sregex_iterator(listed.begin(), listed.end(), row);
         it != std::sregex_iterator(); ++it) {
        // The printed number must be the row's place in the list, since the --add calls below rely
        // on titles[N - 1] being item N.
        EXPECT_EQ((*it)[2].str(), std::to_string(titles.size() + 1)) << listed;
        titles.push_back((*it)[3].str());
    }
    ASSERT_EQ(titles.size(), 5u) << listed;
    EXPECT_EQ(ok({"rss", "items", "1", "--add", "1,3"}),
              "Added " + titles[0] + " as dbid_1\nAdded " + titles[2] + " as dbid_2\n");
    // Numbers among the matching items: the second item matching "*netinst*" is titles[1].
    EXPECT_EQ(ok({"rss", "items", "1", "--match", "*netinst*", "--add", "2"}),
              "Added " + titles[1] + " as dbid_3\n");
    // These rows build on one another and on the three tasks made above, so their order matters:
    // item 3 is already dbid_2, item 4 becomes dbid_4, and --again makes a second task, dbid_5,
    // from item 1. Skipping an item still counts as success.
    expect_outcomes({
        {{"rss", "items", "1", "--add", "3", "--add", "4"},
         0,
         "Skipped: already task dbid_2 (" + titles[2] + ")\nAdded " + titles[3] + " as dbid_4\n",
         ""},
        {{"rss", "items", "1", "--match", "*netinst*", "--all"},
         0,
         "Skipped: already task dbid_1 (" + titles[0] + ")\nSkipped: already task dbid_3 (" +
             titles[1] + ")\n",
         ""},
        {{"rss", "items", "1", "--add", "1", "--again"},
         0,
         "Added " + titles[0] + " as dbid_5\n",
         ""},
        {{"rss", "items", "1", "--add", "6"}, 1, "", "synods: no item number 6 (5 listed)\n"},
        {{"rss", "items", "1", "--add", "1", "--all"},
         2,
         "",
         "synods: give --add N[,N...] or --all\nRun with --help for more information.\n"},
        {{"rss", "items", "1", "--again"},
         2,
         "",
         "synods: --again goes with --add or --all\nRun with --help for more information.\n"},
    });
    // Item 2 is already dbid_3, so its record carries that id, ok true and the reason it was
    // skipped; item 5 is new and becomes dbid_6.
    const Outcome json = synods({"--json", "rss", "items", "1", "--add", "2,5"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_TRUE(std::regex_match(
        json.out,
        std::regex(R"(\[\{"url":"[^"]+","title":"[^"]+","id":"dbid_3","ok":true,)"
                   R"("error":null,"code":null,"kind":null,"skipped":"already task"\},)"
                   R"(\{"url":"[^"]+","title":"[^"]+","id":"dbid_6","ok":true,.*\}\]\n)")))
        << json.out;
    // Six tasks from five items: the sixth is the copy of item 1 made with --again.
    EXPECT_EQ(ok({"list", "--ids"}), "dbid_1\ndbid_2\ndbid_3\ndbid_4\ndbid_5\ndbid_6\n");
}

// A search's --json results carry each result's download URL: the one that --add N adds.
TEST_F(CliSearch, JsonResultsCarryTheirDownloadUrls) {
    const Outcome o = synods({"--json", "search", "debian"});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const Doc doc = parse(o.out);
    ASSERT_TRUE(doc) << o.out;
    std::vector<std::pair<std::int64_t, std::string>> urls;  // seeds, URL
    yyjson_arr_iter iter =
        yyjson_arr_iter_with(yyjson_obj_get(yyjson_doc_get_root(doc.get()), "items"));
    while (yyjson_val* item = yyjson_arr_iter_next(&iter)) {
        const char* url = yyjson_get_str(yyjson_obj_get(item, "dlurl"));
        ASSERT_NE(url, nullptr) << o.out;
        EXPECT_EQ(std::string(url).rfind("magnet:", 0), 0u) << url;
        urls.emplace_back(yyjson_get_sint(yyjson_obj_get(item, "seeds")), url);
    }
    ASSERT_GE(urls.size(), 2u);
    // The same order as the tool's numbering, so urls[1] is what --add 2 must take in the next
    // search for this keyword.
    std::stable_sort(urls.begin(), urls.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    ok({"search", "debian", "--add", "2"});
    const Connected session(sim_->port());
    const std::string task = ds_get_task("dbid_1");
    // Compares the address stored in the task, not its title, so a result of the same name from
    // elsewhere would not do.
    EXPECT_NE(task.find("\"uri\":\"" + urls[1].second + "\""), std::string::npos) << task;
}

// On a terminal, a search without --add ends by asking which results to add: those of this
// very search; Enter adds none.
TEST_F(CliSearch, OnATerminalTheSearchAsksWhichResultsToAdd) {
    const std::vector<Item> results = results_of("debian");  // search1
    ASSERT_GE(results.size(), 3u);
    auto live = start({"search", "debian"}, {120, 40});
    ASSERT_TRUE(live->expect("Add which results\\? \\(numbers, Enter for none\\) "))
        << live->output();
    // Zero is outside the range, so the tool must explain what it takes and ask again instead of
    // ending. The \r is what the Enter key sends.
    live->send("0\r");
    ASSERT_TRUE(live->expect("Numbers from 1 to [0-9]+, parted by commas or blanks\\."))
        << live->output();
    ASSERT_TRUE(live->expect("Add which results\\?")) << live->output();
    // The order typed is kept: number 3 becomes dbid_1 and number 1 becomes dbid_2.
    live->send("3,1\r");
    const auto quoted = [](const std::string& text) {
        // Puts a backslash before each character with a meaning in a regular expression, $& being
        // the character matched: "a.b" becomes "a\.b". Without it, titles could not be used inside
        // the patterns below.
        return std::regex_replace(text, std::regex(R"([.()\[\]+*?^$|{}\\])"), "\\$&");
    };
    ASSERT_TRUE(live->expect("Added " + quoted(results[2].title) + " as dbid_1\r?\nAdded " +
                             quoted(results[0].title) + " as dbid_2"))
        << live->output();
    EXPECT_EQ(live->wait(), 0) << live->output();
    EXPECT_FALSE(search_known("search2"));

    auto none = start({"search", "debian"}, {120, 40});
    ASSERT_TRUE(none->expect("Add which results\\?")) << none->output();
    // Enter alone is a valid answer and ends the command with 0.
    none->send("\r");
    EXPECT_EQ(none->wait(), 0) << none->output();
    EXPECT_EQ(ok({"list", "--ids"}), "dbid_1\ndbid_2\n");  // none by the second run
    // The help says that a second run is a new search.
    EXPECT_NE(ok({"help", "search"}).find("numbering may differ"), std::string::npos);
}

// A reader that leaves (`synods search x | head -1`) ends the command as a signal does: the
// search is cleaned on the NAS and the exit code is 141 as when SIGPIPE killed it.
TEST_F(CliSearch, AClosedOutputStillCleansTheSearch) {
    // The tool's path, given after the script, becomes $0 there. `true` leaves without reading,
    // and PIPESTATUS[0] is the tool's own status, not that of the pipeline's last command; 141 is
    // 128 + 13 for SIGPIPE.
    const Outcome o = run({"/bin/bash", "-c",
                           "\"$0\" search ubuntu | true; echo status=${PIPESTATUS[0]}", SYNODS_CLI},
                          env());
    EXPECT_EQ(o.out, "status=141\n") << o.err;
    // The tool must not complain about the closed pipe either.
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(search_known("search1"));
    // Here the reader takes one line before it leaves, so the heading must still arrive whole.
    const Outcome head =
        run({"/bin/bash", "-c", "\"$0\" search ubuntu --limit 2 | head -1", SYNODS_CLI}, env());
    EXPECT_TRUE(std::regex_match(head.out, std::regex(" *# +SEEDS .*\n"))) << head.out;
    EXPECT_FALSE(search_known("search2"));
}

}  // namespace
