// The NAS's torrent search and RSS feeds as people read them: the library's data of
// ds_search_results(), ds_search_modules(), ds_rss_sites() and ds_rss_items() as tables.
// Pure text in, text out. The NAS's objects are passed through by the library as it sent
// them, so counts are read from integers, reals or decimal texts alike.
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace synods_cli {

// A count of a NAS object: an integer, a real (its whole part) or a decimal text; else 0.
std::int64_t count_member(yyjson_val* object, const char* key);

// The objects of `array` (a member of `data`), in their order; other elements left out.
std::vector<yyjson_val*> objects_of(yyjson_val* data, const char* array);

// The search's items, most seeds first (the NAS's order among equals): the order the table
// numbers them in, from 1, and that `search --add N` counts in.
std::vector<yyjson_val*> search_items_by_seeds(yyjson_val* results);

// The table of `search`: number, seeds, leechers, size, date, engine, title; with a
// positive `width` titles wrap to fit it.
std::string render_search_table(const std::vector<yyjson_val*>& items, std::size_t width);

// The line `search` keeps up to date on a terminal: "Searching for "KEY": 12 results, 3s".
std::string search_progress_line(const std::string& keyword, std::int64_t results,
                                 std::int64_t seconds);

// The engines of ds_search_modules(): id, title, enabled or not.
std::string render_engines(yyjson_val* modules);

// The sites of ds_rss_sites(): id, title, last update, updating or not.
std::string render_rss_sites(yyjson_val* data, std::size_t width);

// A site's items: number (from 1, as `rss items --add N` counts them), time, size, title.
std::string render_rss_items(const std::vector<yyjson_val*>& feeds, std::size_t width);

}  // namespace synods_cli
