// synods destination: the default destination, got or set.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "entries.h"
#include "format.h"
#include "json_read.h"

namespace synods_cli {

// Logs in, makes one library call for the default destination and prints the outcome as JSON or as
// a line of text. The login comes first and stays in scope until the end, because the library
// calls are not handed a session.
int get_destination(const Options& options) {
    NasLogin login(options);
    const std::string destination = checked(ds_get_default_destination());
    if (options.json) {
        std::cout << "{\"default_destination\":" << json_string(destination) << "}\n";
    } else {
        // Only the text form words an empty destination as "(none)"; JSON passes the value on as
        // it is.
        std::cout << (destination.empty() ? "(none)" : terminal_safe(destination)) << '\n';
    }
    return kOk;
}

int set_destination(const Options& options, const std::string& destination) {
    NasLogin login(options);
    check_status(ds_set_default_destination(destination.c_str()));
    if (options.json) {
        print_ok();
    } else {
        std::cout << "Default destination set to " << terminal_safe(destination) << '\n';
    }
    return kOk;
}

}  // namespace synods_cli
