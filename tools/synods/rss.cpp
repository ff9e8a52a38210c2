// synods rss: the NAS's RSS sites, refreshing them, and their items, added as tasks on
// request.
#include <synods.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli.h"
#include "entries.h"
#include "feeds_view.h"
#include "format.h"
#include "input.h"
#include "json_read.h"
#include "terminal.h"

namespace synods_cli {
namespace {

// The link a feed item is downloaded from: its download URI, else its page.
std::string link_of(yyjson_val* feed) {
    std::string link = text_member(feed, "download_uri");
    // An empty download_uri counts as having none.
    return link.empty() ? text_member(feed, "external_link") : link;
}

// Writes each value back to JSON text and joins the pieces by hand. The string starts as "[", so a
// size above 1 means an element is already in: no values give "[]", two give "[a,b]".
std::string json_array_of(const std::vector<yyjson_val*>& values) {
    std::string out = "[";
    for (yyjson_val* value : values) {
        // yyjson_val_write returns a malloc'd buffer that the caller must free; the unique_ptr
        // does so even if the append below throws.
        std::unique_ptr<char, decltype(&std::free)> text(yyjson_val_write(value, 0, nullptr),
                                                         std::free);
        if (!text) throw std::bad_alloc();
        out += (out.size() > 1 ? "," : "") + std::string(text.get());
    }
    return out + "]";
}

}  // namespace

int list_rss_sites(const Options& options) {
    Session session(options);
    return print_result(options, checked(ds_rss_sites()), [](yyjson_val* root) {
        return render_rss_sites(root, terminal_size().columns);
    });
}

int refresh_rss(const Options& options, const std::string& site) {
    // Checked before the session is made, so an empty site never reaches the library.
    if (site.empty()) throw UsageError("give a site id, or all");
    Session session(options);
    check_status(ds_rss_refresh(site.c_str()));
    if (options.json) {
        std::cout << "{\"ok\":true}\n";
    } else if (site == "all") {
        std::cout << "Refreshing every site\n";
    } else {
        std::cout << "Refreshing site " << terminal_safe(site) << '\n';
    }
    return kOk;
}

int rss_items(const Options& options, const RssItemsSettings& settings) {
    if (settings.site.empty()) throw UsageError("give a site id");
    Session session(options);
    const char* text = checked(ds_rss_items(settings.site.c_str(), 0, -1));
    // Only a JSON listing without a match can pass the library's text through; with a match, the
    // JSON output is a bare array of the matching feeds instead.
    if (options.json && settings.match.empty() && !settings.add) {
        std::cout << text << '\n';  // unchanged
        return kOk;
    }
    // The feeds vector holds pointers into this document, so doc has to stay alive until the last
    // item is printed or added.
    const Doc doc = parse_json(text);
    std::vector<yyjson_val*> feeds;
    for (yyjson_val* feed : objects_of(yyjson_doc_get_root(doc.get()), "feeds")) {
        if (settings.match.empty() || title_matches(settings.match, text_member(feed, "title"))) {
            feeds.push_back(feed);
        }
    }
    if (!settings.add) {
        if (options.json) {
            std::cout << json_array_of(feeds) << '\n';
        } else {
            std::cout << render_rss_items(feeds, terminal_size().columns);
        }
        return kOk;
    }
    // With JSON an empty selection goes on to the Adder, so finish() still settles the exit code
    // when nothing was added.
    if (feeds.empty() && !options.json) {
        std::cout << "No item to add.\n";
        return kOk;
    }
    Adder adder(options.json);
    for (yyjson_val* feed : feeds) {
        const std::string title = text_member(feed, "title");
        adder.add(link_of(feed), settings.destination, title, title);
    }
    return adder.finish();
}

}  // namespace synods_cli
