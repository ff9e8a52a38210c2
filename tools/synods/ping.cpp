// synods ping: whether the NAS accepts a session.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "entries.h"
#include "format.h"

namespace synods_cli {

int ping(const Options& options) {
    NasLogin login(options);
    if (ds_ping() != 1) {
        check_last_call();
        throw Failure("the NAS did not accept the session");
    }
    if (options.json) {
        print_ok();
    } else {
        std::cout << "Session accepted by " << host_and_port(options.host, options.port) << '\n';
    }
    return kOk;
}

}  // namespace synods_cli
