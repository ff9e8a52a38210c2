// The NAS's web APIs this library speaks, one row each: the API's name, its
// cgi under /webapi/, the version asked for, and the method words it is
// called with. Every request path is built from a row.
#pragma once

#include <string>

namespace synods {

struct DsmApi {
    const char* name;     // "SYNO.DownloadStation.Task"
    const char* cgi;      // "DownloadStation/task.cgi", under /webapi/
    int version;          // the version requests ask for
    const char* methods;  // the method words sent to it, for the reader
};

namespace dsm {
extern const DsmApi kAuth;
extern const DsmApi kInfo;
extern const DsmApi kStatistic;
extern const DsmApi kTask;
extern const DsmApi kTaskV2;
extern const DsmApi kSchedule;
extern const DsmApi kBtSearch;
extern const DsmApi kRssSite;
extern const DsmApi kRssFeed;
extern const DsmApi kFileList;
}  // namespace dsm

// The cgi's path under /webapi/: where a POST of the API goes.
std::string cgi_path(const DsmApi& api);

// The cgi's path, then "?api=<name>&version=<version>&method=<method>";
// version 0 is the row's own.
std::string method_path(const DsmApi& api, const char* method, int version = 0);

}  // namespace synods
