// synods rss: the NAS's RSS sites, refreshing them, and their items, added as tasks on
// request.
#include <synods.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>

#include "cli.h"
#include "entries.h"
#include "feeds_view.h"
#include "format.h"
#include "input.h"
#include "json_read.h"
#include "listing.h"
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

// A site id the NAS refused (code 101) that is not in its list of sites: said as such, so
// that the reader knows where to look. Other failures keep the library's message.
[[noreturn]] void fail_for_site(const std::string& site) {
    constexpr int kInvalidParameter = 101;
    const Failure failure(ds_last_error(), exit_code_of_last_call());
    if (ds_last_nas_code() != kInvalidParameter) throw failure;
    const char* sites = ds_rss_sites();
    if (*ds_last_error() != '\0') throw failure;
    const Doc doc = parse_json(sites);
    for (yyjson_val* entry : objects_of(yyjson_doc_get_root(doc.get()), "sites")) {
        yyjson_val* id = yyjson_obj_get(entry, "id");
        const std::string known = yyjson_is_str(id)   ? yyjson_get_str(id)
                                  : yyjson_is_int(id) ? std::to_string(yyjson_get_sint(id))
                                                      : "";
        if (known == site) throw failure;
    }
    throw Failure("No RSS site " + site + " (see synods rss)");
}

// The task each link already is, from one listing.
std::map<std::string, std::string> tasks_by_link() {
    const Listing listing = fetch_tasks();
    std::map<std::string, std::string> by_link;
    for (const TaskView& task : listing.tasks) {
        if (!task.uri.empty()) by_link.emplace(std::string(task.uri), std::string(task.id));
    }
    return by_link;
}

// The items --add names by their numbers (each from 1 to the count listed), or all of them
// with --all.
std::vector<yyjson_val*> chosen_items(const std::vector<yyjson_val*>& feeds,
                                      const RssItemsSettings& settings) {
    if (settings.all) return feeds;
    std::vector<yyjson_val*> chosen;
    for (const int number : settings.add) {
        if (static_cast<std::size_t>(number) > feeds.size()) {
            throw Failure("no item number " + std::to_string(number) + " (" +
                          std::to_string(feeds.size()) + " listed)");
        }
        chosen.push_back(feeds[static_cast<std::size_t>(number - 1)]);
    }
    return chosen;
}

}  // namespace

int list_rss_sites(const Options& options) {
    NasLogin login(options);
    return print_result(options, checked(ds_rss_sites()), [](yyjson_val* root) {
        return render_rss_sites(root, terminal_size().columns);
    });
}

int refresh_rss(const Options& options, const std::string& site) {
    if (site.empty()) throw UsageError("give a site id, or all");
    NasLogin login(options);
    if (ds_rss_refresh(site.c_str()) != 0) fail_for_site(site);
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
    if (settings.all && !settings.add.empty()) throw UsageError("give --add N[,N...] or --all");
    const bool adding = settings.all || !settings.add.empty();
    if (settings.again && !adding) throw UsageError("--again goes with --add or --all");
    NasLogin login(options);
    const char* text = ds_rss_items(settings.site.c_str(), 0, -1);
    if (*ds_last_error() != '\0') fail_for_site(settings.site);
    if (options.json && settings.match.empty() && !adding) {
        std::cout << text << '\n';  // unchanged
        return kOk;
    }
    const Doc doc = parse_json(text);
    std::vector<yyjson_val*> feeds;
    for (yyjson_val* feed : objects_of(yyjson_doc_get_root(doc.get()), "feeds")) {
        if (settings.match.empty() || title_matches(settings.match, text_member(feed, "title"))) {
            feeds.push_back(feed);
        }
    }
    if (!adding) {
        if (options.json) {
            std::cout << json_array_of(feeds) << '\n';
        } else {
            std::cout << render_rss_items(feeds, terminal_size().columns);
        }
        return kOk;
    }
    const std::vector<yyjson_val*> chosen = chosen_items(feeds, settings);
    if (chosen.empty() && !options.json) {
        std::cout << "No item to add.\n";
        return kOk;
    }
    const std::map<std::string, std::string> existing =
        settings.again ? std::map<std::string, std::string>() : tasks_by_link();
    Adder adder(options.json);
    for (yyjson_val* feed : chosen) {
        const std::string title = text_member(feed, "title");
        const std::string link = link_of(feed);
        const auto task = existing.find(link);
        if (task != existing.end()) {
            adder.skip(link, title, task->second);
        } else {
            adder.add(link, settings.destination, title, title);
        }
    }
    return adder.finish();
}

}  // namespace synods_cli
