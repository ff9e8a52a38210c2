// synods info, stats and config: the library's object, as key and value lines or as JSON.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "entries.h"
#include "format.h"
#include "json_read.h"

namespace synods_cli {

int show_report(const Options& options, Report report) {
    static constexpr const char* (*kReports[])() = {ds_info, ds_stats, ds_get_config};
    NasLogin login(options);
    const char* text = checked(kReports[static_cast<int>(report)]());
    if (options.json) {
        print_json(text);
        return kOk;
    }
    const Doc doc = parse_json(text);
    std::cout << render_pairs(flatten_for_people(yyjson_doc_get_root(doc.get())));
    return kOk;
}

}  // namespace synods_cli
