// The NAS's torrent search: start one, read its results as they come, clean
// it up, and list the search engines.
#include <cstring>
#include <string>

#include "synology/core.h"
#include "synology/data_query.h"

namespace synods {

namespace {

// Runs a torrent search on the NAS in separate calls tied together by an id. search_start()
// returns that id as text, search_results() reads pages with it as often as the host likes, and
// search_clean() ends its use. The id is not kept here, so the host must hold on to it.
// search_modules() needs a session but no search.
constexpr const char kSearchApi[] =
    "/webapi/DownloadStation/btsearch.cgi?api=SYNO.DownloadStation.BTSearch&version=1";

// The fourth member makes refusals read by the search service's own table, where 503 is "Get
// category failed".
const Texts kSearchTexts{"search", "HTTP search request failed", "Failed to parse search JSON",
                         search_error_str};
constexpr const char kRefused[] = "Search failed";

// params is joined on as it stands, so callers encode the values they add.
std::string search_path(const char* params) {
    return std::string(kSearchApi) + "&" + params;
}

const char* search_start(const char* keyword) {
    SessionPtr s = begin_session_call();
    if (!s || !given(keyword, "Keyword cannot be empty")) return kEmptyText;
    // Only the keyword is encoded; the rest is fixed text whose "&" and "=" must stay.
    const std::string path =
        search_path("method=start&keyword=") + url_encode(keyword) + "&module=enabled";
    DocPtr doc;
    if (request_renewing(*s, get_with_sid(path), kSearchTexts, kRefused, doc) != 0)
        return kEmptyText;
    // id points into doc, so it is valid only until this function returns.
    yyjson_val* id = member(member(yyjson_doc_get_root(doc.get()), "data"), "taskid");
    // Without an id the search can be neither read nor cleaned.
    if (!yyjson_is_str(id) || yyjson_get_len(id) == 0) {
        // Code 0 has no row in either table, so the message ends up as "Search failed (code 0:
        // Synology error)".
        set_error(Kind::Protocol, "%s (code 0: %s)", kRefused, search_error_str(0));
        return kEmptyText;
    }
    // Handed back as a C text, an id holding a NUL would name another search.
    if (std::memchr(yyjson_get_str(id), 0, yyjson_get_len(id))) {
        set_error(Kind::Protocol, "Search start reply carried no usable id");
        return kEmptyText;
    }
    // set_result() copies the id into the thread's buffer, which is needed because doc is freed on
    // return. The host should copy it before its next call on this thread replaces it.
    return set_result(yyjson_get_str(id), yyjson_get_len(id));
}

const char* search_results(const char* search_id, int offset, int limit) {
    SessionPtr s = begin_session_call();
    if (!s || !given(search_id, "Search id cannot be empty") || !valid_page(offset, limit))
        return kEmptyObject;
    // The order, most seeds first, is fixed in the request. With a limit of 50, offsets 0 and 50
    // ask for the first two pages, but results still coming in can shift entries between them.
    const std::string path =
        search_path("method=list&taskid=") + url_encode(search_id) +
        strformat("&offset=%d&limit=%d&sort_by=seeds&sort_direction=desc", offset, limit);
    return query_object(*s, path, kSearchTexts, kRefused);
}

int search_clean(const char* search_id) {
    SessionPtr s = begin_session_call();
    if (!s || !given(search_id, "Search id cannot be empty")) return -1;
    // The result is 0, the NAS's refusal code or -1, so a host should test for nonzero, not just
    // for a negative value.
    return send_change(*s, search_path("method=clean&taskid=") + url_encode(search_id),
                       kSearchTexts, kRefused);
}

const char* search_modules() {
    SessionPtr s = begin_session_call();
    if (!s) return kEmptyObject;
    return query_object(*s, search_path("method=getModule"), kSearchTexts, kRefused);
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
