// RSS sites and their items, as the NAS follows them.
#include <string>

#include "synology/core/operation.h"

namespace synods {

namespace {

const Texts kRssTexts{"RSS", "HTTP RSS request failed", "Failed to parse RSS JSON"};
constexpr const char kRefused[] = "RSS failed";
constexpr const char kNoSite[] = "Site id cannot be empty";

const Operation kSites{&dsm::kRssSite, "list", kRssTexts, {kRefused}};
const Operation kRefresh{&dsm::kRssSite, "refresh", kRssTexts, {kRefused}};
const Operation kItems{&dsm::kRssFeed, "list", kRssTexts, {kRefused}};

const char* rss_sites() {
    SessionPtr s = open_operation();
    if (!s) return kEmptyObject;
    return query_object(*s, kSites, "&offset=0&limit=-1");
}

int rss_refresh(const char* site_id) {
    SessionPtr s = open_operation(site_id, kNoSite);
    if (!s) return -1;
    return send_change(*s, kRefresh, "&id=" + url_encode(site_id));
}

const char* rss_items(const char* site_id, int offset, int limit) {
    SessionPtr s = open_operation(site_id, kNoSite);
    if (!s || !valid_page(offset, limit)) return kEmptyObject;
    return query_object(
        *s, kItems, "&id=" + url_encode(site_id) + strformat("&offset=%d&limit=%d", offset, limit));
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API const char* ds_rss_sites(void) {
    return guarded(kEmptyObject, rss_sites);
}

SYNODS_API int ds_rss_refresh(const char* site_id) {
    return guarded(-1, [&] { return rss_refresh(site_id); });
}

SYNODS_API const char* ds_rss_items(const char* site_id, int offset, int limit) {
    return guarded(kEmptyObject, [&] { return rss_items(site_id, offset, limit); });
}
