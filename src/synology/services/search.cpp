// The NAS's torrent search: start one, read its results as they come, clean
// it up, and list the search engines.
#include <cstring>
#include <string>

#include "synology/core/operation.h"

namespace synods {

namespace {

const Texts kSearchTexts{"search", "HTTP search request failed", "Failed to parse search JSON",
                         search_error_str};
constexpr const char kRefused[] = "Search failed";

const Operation kStart{&dsm::kBtSearch, "start", kSearchTexts, {kRefused}};
const Operation kResults{&dsm::kBtSearch, "list", kSearchTexts, {kRefused}};
const Operation kClean{&dsm::kBtSearch, "clean", kSearchTexts, {kRefused}};
const Operation kModules{&dsm::kBtSearch, "getModule", kSearchTexts, {kRefused}};
constexpr const char kNoSearch[] = "Search id cannot be empty";

const char* search_start(const char* keyword) {
    SessionPtr s = open_operation(keyword, "Keyword cannot be empty");
    if (!s) return kEmptyText;
    DocPtr doc;
    if (send_get(*s, kStart, "&keyword=" + url_encode(keyword) + "&module=enabled", doc) != 0)
        return kEmptyText;
    yyjson_val* id = member(member(yyjson_doc_get_root(doc.get()), "data"), "taskid");
    // Without an id the search can be neither read nor cleaned.
    if (!yyjson_is_str(id) || yyjson_get_len(id) == 0) {
        set_error(Kind::Protocol, "%s (code 0: %s)", kRefused, search_error_str(0));
        return kEmptyText;
    }
    // Handed back as a C text, an id holding a NUL would name another search.
    if (std::memchr(yyjson_get_str(id), 0, yyjson_get_len(id))) {
        set_error(Kind::Protocol, "Search start reply carried no usable id");
        return kEmptyText;
    }
    return set_result(yyjson_get_str(id), yyjson_get_len(id));
}

const char* search_results(const char* search_id, int offset, int limit) {
    SessionPtr s = open_operation(search_id, kNoSearch);
    if (!s || !valid_page(offset, limit)) return kEmptyObject;
    const std::string params =
        "&taskid=" + url_encode(search_id) +
        strformat("&offset=%d&limit=%d&sort_by=seeds&sort_direction=desc", offset, limit);
    return query_object(*s, kResults, params);
}

int search_clean(const char* search_id) {
    SessionPtr s = open_operation(search_id, kNoSearch);
    if (!s) return -1;
    return send_change(*s, kClean, "&taskid=" + url_encode(search_id));
}

const char* search_modules() {
    SessionPtr s = open_operation();
    if (!s) return kEmptyObject;
    return query_object(*s, kModules, "");
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API const char* ds_search_start(const char* keyword) {
    return guarded(kEmptyText, [&] { return search_start(keyword); });
}

SYNODS_API const char* ds_search_results(const char* search_id, int offset, int limit) {
    return guarded(kEmptyObject, [&] { return search_results(search_id, offset, limit); });
}

SYNODS_API int ds_search_clean(const char* search_id) {
    return guarded(-1, [&] { return search_clean(search_id); });
}

SYNODS_API const char* ds_search_modules(void) {
    return guarded(kEmptyObject, search_modules);
}
