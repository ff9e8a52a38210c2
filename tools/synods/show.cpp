// synods show: one task in full, with its files, trackers and peers.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "details_view.h"
#include "entries.h"
#include "json_read.h"
#include "terminal.h"

namespace synods_cli {

int show_task(const Options& options, const std::string& id) {
    Session session(options);
    return print_result(options, checked(ds_task_details(id.c_str())), [](yyjson_val* root) {
        return render_task_in_full(root, terminal_size().columns);
    });
}

}  // namespace synods_cli
