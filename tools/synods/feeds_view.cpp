// Torrent search results, search engines, RSS sites and items as tables.
#include "feeds_view.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "format.h"
#include "json_read.h"
#include "wrap.h"

namespace synods_cli {
namespace {

std::string yes_no(yyjson_val* object, const char* key) {
    // yyjson gives false for a missing member and for one that is not a boolean, so both read
    // "no".
    return yyjson_get_bool(yyjson_obj_get(object, key)) ? "yes" : "no";
}

// `align` may be shorter than `header`: render_table() aligns the columns beyond its end to the
// left.
Table table_of(std::vector<std::string> header, std::vector<Align> align) {
    Table table;
    table.header = std::move(header);
    table.align = std::move(align);
    return table;
}

}  // namespace

std::int64_t count_member(yyjson_val* object, const char* key) {
    yyjson_val* value = yyjson_obj_get(object, key);
    if (yyjson_is_int(value)) return yyjson_get_sint(value);
    if (yyjson_is_real(value)) {
        const double real = yyjson_get_real(value);
        // Casting a double that int64 cannot hold is undefined, so infinities, NaN and anything
        // from 9e18 up, in either sign, become 0 first.
        return std::isfinite(real) && std::fabs(real) < 9e18 ? static_cast<std::int64_t>(real) : 0;
    }
    // Null for a missing member and for any value that is not a string, which then count as 0.
    const char* text = yyjson_get_str(value);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this call's.
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    // The whole text has to be a number: "12" gives 12, while "12a" and a number too large for the
    // type give 0.
    return errno == 0 && *end == '\0' ? number : 0;
}

// The pointers belong to the yyjson document, which must outlive the returned vector.
std::vector<yyjson_val*> objects_of(yyjson_val* data, const char* array) {
    std::vector<yyjson_val*> objects;
    // A missing member or one that is not an array gives an empty iterator, so the result is an
    // empty vector and not an error.
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_obj_get(data, array));
    while (yyjson_val* element = yyjson_arr_iter_next(&iter)) {
        if (yyjson_is_obj(element)) objects.push_back(element);
    }
    return objects;
}

std::vector<yyjson_val*> search_items_by_seeds(yyjson_val* results) {
    std::vector<yyjson_val*> items = objects_of(results, "items");
    // Stable, so that results with equal seeds keep the NAS's order. The numbers shown to the user
    // are positions in this vector, and an unstable sort could deal them out differently.
    std::stable_sort(items.begin(), items.end(), [](yyjson_val* a, yyjson_val* b) {
        return count_member(a, "seeds") > count_member(b, "seeds");
    });
    return items;
}

std::string render_search_table(const std::vector<yyjson_val*>& items, std::size_t width) {
    if (items.empty()) return "No results.\n";
    // Four alignments for seven columns: the number, seeds, leechers and size go right, and the
    // other three fall back to left.
    Table table = table_of({"#", "SEEDS", "LEECHERS", "SIZE", "DATE", "ENGINE", "TITLE"},
                           {Align::right, Align::right, Align::right, Align::right});
    for (std::size_t i = 0; i < items.size(); ++i) {
        yyjson_val* item = items[i];
        // Numbered from 1 in the order given, so callers pass the items already sorted.
        table.rows.push_back({std::to_string(i + 1), with_thousands(count_member(item, "seeds")),
                              with_thousands(count_member(item, "leechs")),
                              human_size(count_member(item, "size")), text_member(item, "date"),
                              text_member(item, "module_title"), text_member(item, "title")});
    }
    // 6 is the index of TITLE counted from 0; it has to follow if a column is added before it.
    return render_wrapped_table(table, width, 6);
}

std::string search_progress_line(const std::string& keyword, std::int64_t results,
                                 std::int64_t seconds) {
    // The keyword is escaped because the line goes to a terminal. Only exactly 1 takes the
    // singular; 0 reads "0 results".
    return "Searching for \"" + terminal_safe(keyword) + "\": " + with_thousands(results) +
           (results == 1 ? " result, " : " results, ") + std::to_string(seconds) + "s";
}

std::string render_engines(yyjson_val* modules) {
    const std::vector<yyjson_val*> engines = objects_of(modules, "modules");
    if (engines.empty()) return "No search engines.\n";
    Table table = table_of({"ID", "TITLE", "ENABLED"}, {});
    for (yyjson_val* engine : engines) {
        table.rows.push_back(
            {text_member(engine, "id"), text_member(engine, "title"), yes_no(engine, "enabled")});
    }
    return render_table(table);
}

std::string render_rss_sites(yyjson_val* data, std::size_t width) {
    const std::vector<yyjson_val*> sites = objects_of(data, "sites");
    if (sites.empty()) return "No RSS sites.\n";
    Table table = table_of({"ID", "LAST UPDATE", "UPDATING", "TITLE"}, {Align::right});
    for (yyjson_val* site : sites) {
        // The id may be a text or a number. A text is shown as it is, since count_member() would
        // turn one that is not decimal into 0.
        yyjson_val* id = yyjson_obj_get(site, "id");
        table.rows.push_back(
            {yyjson_is_str(id) ? text_member(site, "id") : std::to_string(count_member(site, "id")),
             local_time(count_member(site, "last_update")), yes_no(site, "is_updating"),
             text_member(site, "title")});
    }
    // TITLE is column 3, counted from 0.
    return render_wrapped_table(table, width, 3);
}

std::string render_rss_items(const std::vector<yyjson_val*>& feeds, std::size_t width) {
    if (feeds.empty()) return "No items.\n";
    Table table =
        table_of({"#", "TIME", "SIZE", "TITLE"}, {Align::right, Align::left, Align::right});
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        // The position in `feeds` plus one, with the caller's order kept: unlike the search
        // results, items are not sorted here.
        table.rows.push_back({std::to_string(i + 1), local_time(count_member(feeds[i], "time")),
                              human_size(count_member(feeds[i], "size")),
                              text_member(feeds[i], "title")});
    }
    return render_wrapped_table(table, width, 3);
}

}  // namespace synods_cli
