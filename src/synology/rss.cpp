// RSS sites and their items, as the NAS follows them.
#include <string>

#include "synology/core.h"
#include "synology/data_query.h"

namespace synods {

namespace {

// Lists the RSS sites, asks for one to be refreshed, and reads the items of one page by page. Each
// operation takes the session first, then checks its arguments, and only then builds a path and
// passes it to query_object() or send_change(). The exported functions at the end run these
// operations through guarded(), with the same fallback the operation itself returns on failure.
constexpr const char kSiteApi[] =
    "/webapi/DownloadStation/RSSsite.cgi?api=SYNO.DownloadStation.RSS.Site&version=1";
constexpr const char kFeedApi[] =
    "/webapi/DownloadStation/RSSfeed.cgi?api=SYNO.DownloadStation.RSS.Feed&version=1";

const Texts kRssTexts{"RSS", "HTTP RSS request failed", "Failed to parse RSS JSON"};
constexpr const char kRefused[] = "RSS failed";
constexpr const char kNoSite[] = "Site id cannot be empty";

const char* rss_sites() {
    SessionPtr s = begin_session_call();
    if (!s) return kEmptyObject;
    // The fixed offset 0 and limit -1 ask for the whole list, so the host has no paging to do
    // here.
    return query_object(*s, std::string(kSiteApi) + "&method=list&offset=0&limit=-1", kRssTexts,
                        kRefused);
}

int rss_refresh(const char* site_id) {
    SessionPtr s = begin_session_call();
    if (!s || !given(site_id, kNoSite)) return -1;
    // The id comes from the host and is encoded because a raw "&" in it would start another
    // parameter.
    return send_change(*s, std::string(kSiteApi) + "&method=refresh&id=" + url_encode(site_id),
                       kRssTexts, kRefused);
}

const char* rss_items(const char* site_id, int offset, int limit) {
    SessionPtr s = begin_session_call();
    // The checks stop at the first that fails, so with an empty id and a bad limit the error names
    // the id.
    if (!s || !given(site_id, kNoSite) || !valid_page(offset, limit)) return kEmptyObject;
    // For id "7", offset 20 and limit 10, this adds "&method=list&id=7&offset=20&limit=10" to the
    // feed path.
    const std::string path = std::string(kFeedApi) + "&method=list&id=" + url_encode(site_id) +
                             strformat("&offset=%d&limit=%d", offset, limit);
    return query_object(*s, path, kRssTexts, kRefused);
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
