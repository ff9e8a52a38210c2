// synods speed-limit: the BitTorrent download and upload limits set.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "entries.h"

namespace synods_cli {

namespace {

// A value below zero means that limit was not given, so it reads "unchanged"; 0 reads "unlimited",
// and 500 reads "500 KB/s".
std::string limit_text(int limit) {
    if (limit < 0) return "unchanged";
    if (limit == 0) return "unlimited";
    return std::to_string(limit) + " KB/s";
}

}  // namespace

int set_speed_limit(const Options& options, int download, int upload) {
    // Checked before the login. One negative value is enough to pass: 500 and -1 print "download
    // 500 KB/s, upload unchanged".
    if (download < 0 && upload < 0) throw UsageError("give --down, --up or both");
    NasLogin login(options);
    check_status(ds_set_speed_limit(download, upload));
    if (options.json) {
        print_ok();
    } else {
        std::cout << "BitTorrent limits: download " << limit_text(download) << ", upload "
                  << limit_text(upload) << '\n';
    }
    return kOk;
}

}  // namespace synods_cli
