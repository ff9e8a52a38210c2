// SYNO.DownloadStation.BTSearch (torrent search with the NAS's engines) and the RSS sites
// and their items (SYNO.DownloadStation.RSS.Site, SYNO.DownloadStation.RSS.Feed).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "api_internal.h"
#include "rss.h"
#include "search.h"

namespace synods_sim::api {
namespace {

using ResultOrder = bool (*)(const SearchResult&, const SearchResult&);

// The orders a listing can be sorted in; ties keep the order the results came in.
struct SortKey {
    std::string_view name;
    // Must be a strict "comes before" for ascending order, false for equal values; sort_as_asked
    // gets the descending order by swapping the arguments.
    ResultOrder before;
};

// A new sort key needs only an entry here. Titles and dates compare as text, character by
// character, so a title starting with "Z" sorts before one starting with "a".
const SortKey kSortKeys[] = {
    {"title", [](const SearchResult& a, const SearchResult& b) { return a.title < b.title; }},
    {"size", [](const SearchResult& a, const SearchResult& b) { return a.size < b.size; }},
    {"date", [](const SearchResult& a, const SearchResult& b) { return a.date < b.date; }},
    {"seeds", [](const SearchResult& a, const SearchResult& b) { return a.seeds < b.seeds; }},
    {"leechs", [](const SearchResult& a, const SearchResult& b) { return a.leechs < b.leechs; }},
};

// Sorts as the request asks: nothing, or a known key and direction; false when it asks for
// something else.
bool sort_as_asked(const Request& request, std::vector<SearchResult>& results) {
    const std::string* by = param(request, "sort_by");
    const std::string* direction = param(request, "sort_direction");
    const bool descending = direction && *direction == "desc";
    // The direction is checked before the key, so a bad direction is refused even when no sort_by
    // comes with it.
    if (direction && !descending && *direction != "asc") return false;
    if (!by) return true;
    const SortKey* key = nullptr;
    for (const SortKey& candidate : kSortKeys) {
        if (candidate.name == *by) key = &candidate;
    }
    if (!key) return false;
    // Descending swaps the arguments instead of negating the result: a negated "less than" would
    // be true for equal items, which std::stable_sort does not allow. Ties therefore keep their
    // incoming order both ways: seeds of 5, 9, 5 sorted descending give 9, then the first 5, then
    // the second.
    std::stable_sort(results.begin(), results.end(), [&](const auto& a, const auto& b) {
        return descending ? key->before(b, a) : key->before(a, b);
    });
    return true;
}

yyjson_mut_val* result_entry(Call& call, const SearchResult& result) {
    yyjson_mut_doc* doc = call.doc;
    yyjson_mut_val* item = yyjson_mut_obj(doc);
    // The result's own texts are copied, because search_list holds the results in a local vector
    // that is gone before the reply is written. The engine's id and title are only referenced,
    // since the result merely points to its engine.
    yyjson_mut_obj_add_strncpy(doc, item, "date", result.date.data(), result.date.size());
    yyjson_mut_obj_add_strncpy(doc, item, "dlurl", result.dlurl.data(), result.dlurl.size());
    yyjson_mut_obj_add_int(doc, item, "id", result.id);
    yyjson_mut_obj_add_int(doc, item, "leechs", result.leechs);
    add_text(doc, item, "module_id", result.engine->id);
    add_text(doc, item, "module_title", result.engine->title);
    yyjson_mut_obj_add_strncpy(doc, item, "page", result.page.data(), result.page.size());
    yyjson_mut_obj_add_int(doc, item, "seeds", result.seeds);
    yyjson_mut_obj_add_int(doc, item, "size", result.size);
    yyjson_mut_obj_add_strncpy(doc, item, "title", result.title.data(), result.title.size());
    return item;
}

// The searches a `taskid` names (ids joined by commas); nothing when one is unknown.
std::optional<std::vector<std::string_view>> named_searches(const Call& call) {
    const std::string* ids = param(call.request, "taskid");
    const auto wanted = split_list(ids ? *ids : std::string_view());
    if (wanted.empty()) return std::nullopt;
    // Every id is checked before any is handed back, so search_clean removes nothing when one of
    // them is unknown.
    for (const auto id : wanted) {
        if (!find_search(call.state, id)) return std::nullopt;
    }
    return wanted;
}

// The sites an `id` names: "all", or ids joined by commas; nothing when one is unknown.
std::optional<std::vector<RssSite*>> named_sites(Call& call) {
    const std::string* ids = param(call.request, "id");
    std::vector<RssSite*> sites;
    // "all" returns ahead of the emptiness check below, so it succeeds even when there are no
    // sites, while a missing id or one holding only commas is refused.
    if (ids && *ids == "all") {
        // These pointers refer to the sites in the state itself, so that rss_site_refresh changes
        // the originals; they must not be kept across a change to the list.
        for (RssSite& site : call.state.rss_sites) sites.push_back(&site);
        return sites;
    }
    for (const auto id : split_list(ids ? *ids : std::string_view())) {
        const auto number = parse_int(id);
        // An id that is not a number is treated like an unknown one. Repeated ids are kept, so
        // "3,3" refreshes site 3 twice.
        RssSite* site = number ? find_rss_site(call.state, *number) : nullptr;
        if (!site) return std::nullopt;
        sites.push_back(site);
    }
    if (sites.empty()) return std::nullopt;
    return sites;
}

}  // namespace

int search_start(Call& call) {
    const std::string* keyword = param(call.request, "keyword");
    const std::string* module = param(call.request, "module");
    if (!keyword || trim(*keyword).empty()) return kSearchInvalid;  // [NAS]
    // Without a module parameter the search is started as if "enabled" had been asked for.
    auto engines = engines_named(module ? *module : "enabled");
    if (!engines) return kSearchInvalid;  // [NAS]
    const std::string id = start_search(call.state, *keyword, std::move(*engines));
    call.data = yyjson_mut_obj(call.doc);
    // The id is a local string here, so it has to be copied into the document.
    yyjson_mut_obj_add_strncpy(call.doc, call.data, "taskid", id.data(), id.size());
    return 0;
}

// The results in so far, a page of them, and whether more may come.
int search_list(Call& call) {
    const std::string* id = param(call.request, "taskid");
    const Search* search = id ? find_search(call.state, *id) : nullptr;
    if (!search) return kSearchInvalid;  // [NAS] also a search that was cleaned
    const auto page = read_page(call.request);
    if (!page) return kSearchInvalid;  // [NAS]
    std::vector<SearchResult> results = search_results(call.state, *search);
    // Sorting comes before the page is cut, so that a page is a slice of the whole sorted list and
    // not a sorted slice.
    if (!sort_as_asked(call.request, results)) return kSearchInvalid;  // [NAS]
    yyjson_mut_val* items = yyjson_mut_arr(call.doc);
    const auto total = static_cast<std::int64_t>(results.size());
    // With 50 results, offset 40 and limit 25, the end is min(50, 65) = 50 and items 40 to 49 go
    // out. An offset at or past the total leaves the loop nothing to do, and the reply holds an
    // empty list.
    const std::int64_t end = page->limit < 0 ? total : std::min(total, page->offset + page->limit);
    for (std::int64_t i = page->offset; i < end; ++i) {
        yyjson_mut_arr_append(items, result_entry(call, results[static_cast<std::size_t>(i)]));
    }
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_bool(call.doc, call.data, "finished", search_finished(call.state, *search));
    yyjson_mut_obj_add_val(call.doc, call.data, "items", items);
    yyjson_mut_obj_add_int(call.doc, call.data, "offset", page->offset);
    // The total counts all results in so far, not just those on this page, so a host can tell
    // whether to ask for another page.
    yyjson_mut_obj_add_int(call.doc, call.data, "total", total);
    return 0;
}

int search_clean(Call& call) {
    const auto searches = named_searches(call);
    if (!searches) return kSearchInvalid;  // [NAS]
    for (const auto id : *searches) clean_search(call.state, id);
    return 0;
}

int search_get_module(Call& call) {
    yyjson_mut_val* modules = yyjson_mut_arr(call.doc);
    for (const SearchEngine& engine : search_engines()) {
        yyjson_mut_val* entry = yyjson_mut_arr_add_obj(call.doc, modules);
        // Disabled engines are listed too, marked by this flag.
        yyjson_mut_obj_add_bool(call.doc, entry, "enabled", engine.enabled);
        add_text(call.doc, entry, "id", engine.id);
        add_text(call.doc, entry, "title", engine.title);
    }
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_val(call.doc, call.data, "modules", modules);
    return 0;
}

int rss_site_list(Call& call) {
    return reply_listing(call, "sites", call.state.rss_sites, [&](const RssSite& site) {
        yyjson_mut_val* entry = yyjson_mut_obj(call.doc);
        yyjson_mut_obj_add_int(call.doc, entry, "id", site.id);
        yyjson_mut_obj_add_bool(call.doc, entry, "is_updating",
                                rss_site_updating(call.state, site));
        yyjson_mut_obj_add_int(call.doc, entry, "last_update", site.last_update);
        add_text(call.doc, entry, "title", site.title);
        add_text(call.doc, entry, "url", site.url);
        // The account is the one check_session stored in the call. It is referenced, not copied,
        // so call.account must stay unchanged until the reply is written.
        add_text(call.doc, entry, "username", call.account);
        return entry;
    });
}

int rss_site_refresh(Call& call) {
    const auto sites = named_sites(call);
    if (!sites) return kInvalidParameter;  // [strict]
    // named_sites has resolved the whole list by now, so an unknown id means that no site is
    // refreshed.
    for (RssSite* site : *sites) refresh_rss_site(call.state, *site);
    return 0;
}

int rss_feed_list(Call& call) {
    const std::string* id = param(call.request, "id");
    // The id must be a single number: "all" and "3,4", which rss_site_refresh accepts, fail to
    // parse here and are refused.
    const auto number = id ? parse_int(*id) : std::nullopt;
    const RssSite* site = number ? find_rss_site(call.state, *number) : nullptr;
    if (!site) return kInvalidParameter;  // [strict]
    return reply_listing(call, "feeds", site->items, [&](const RssItem& item) {
        yyjson_mut_val* entry = yyjson_mut_obj(call.doc);
        add_text(call.doc, entry, "download_uri", item.download_uri);
        add_text(call.doc, entry, "external_link", item.external_link);
        yyjson_mut_obj_add_int(call.doc, entry, "size", item.size);
        yyjson_mut_obj_add_int(call.doc, entry, "time", item.time);
        add_text(call.doc, entry, "title", item.title);
        return entry;
    });
}

}  // namespace synods_sim::api
