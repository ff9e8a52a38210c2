// The table of the NAS's web APIs, and the request paths built from it.
#include "synology/dsm_api.h"

#include "synology/core/text_util.h"

namespace synods {

namespace dsm {
const DsmApi kAuth{"SYNO.API.Auth", "entry.cgi", 1, "login logout"};
const DsmApi kInfo{"SYNO.DownloadStation.Info", "DownloadStation/info.cgi", 1,
                   "getinfo getconfig setserverconfig"};
const DsmApi kStatistic{"SYNO.DownloadStation.Statistic", "DownloadStation/statistic.cgi", 1,
                        "getinfo"};
// Moving tasks (edit) asks for version 2 of the same API.
const DsmApi kTask{"SYNO.DownloadStation.Task", "DownloadStation/task.cgi", 1,
                   "list getinfo create pause resume delete edit"};
const DsmApi kTaskV2{"SYNO.DownloadStation2.Task", "entry.cgi", 2, "create"};
const DsmApi kSchedule{"SYNO.DownloadStation.Schedule", "DownloadStation/schedule.cgi", 1,
                       "getconfig setconfig"};
const DsmApi kBtSearch{"SYNO.DownloadStation.BTSearch", "DownloadStation/btsearch.cgi", 1,
                       "start list clean getModule"};
const DsmApi kRssSite{"SYNO.DownloadStation.RSS.Site", "DownloadStation/RSSsite.cgi", 1,
                      "list refresh"};
const DsmApi kRssFeed{"SYNO.DownloadStation.RSS.Feed", "DownloadStation/RSSfeed.cgi", 1, "list"};
const DsmApi kFileList{"SYNO.FileStation.List", "entry.cgi", 2, "list_share list"};
}  // namespace dsm

// Every API of the NAS is served under this one path.
constexpr const char kWebApi[] = "/webapi/";

std::string cgi_path(const DsmApi& api) {
    return kWebApi + std::string(api.cgi);
}

std::string method_path(const DsmApi& api, const char* method, int version) {
    return cgi_path(api) + strformat("?api=%s&version=%d&method=%s", api.name,
                                     version ? version : api.version, method);
}

}  // namespace synods
