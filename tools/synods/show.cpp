// synods show: one task in full, with its files, trackers and peers.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "details_view.h"
#include "json_read.h"
#include "terminal.h"

namespace synods_cli {

int show_task(const Options& options, const std::string& id) {
    Session session(options);
    const char* text = checked(ds_task_details(id.c_str()));
    if (options.json) {
        std::cout << text << '\n';
        return kOk;
    }
    const Doc doc = parse_json(text);
    std::cout << render_task_in_full(yyjson_doc_get_root(doc.get()), terminal_size().columns);
    return kOk;
}

}  // namespace synods_cli
