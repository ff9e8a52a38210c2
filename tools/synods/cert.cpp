// synods cert: the fingerprint of the NAS's certificate, and the --pin that trusts it.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "entries.h"
#include "format.h"
#include "json_read.h"

namespace synods_cli {

// Trust on first use: the fingerprint is shown for its owner to compare with the NAS's own
// before pinning it; nothing is verified here.
int show_certificate(const Options& options) {
    const std::string& host = nas_host(options);
    if (options.timeout > 0) check_status(ds_set_timeout(options.timeout));
    const std::string fingerprint = checked(ds_server_fingerprint(host.c_str(), options.port));
    if (options.json) {
        print_json("{\"host\":" + json_string(options.host) +
                   ",\"port\":" + std::to_string(options.port) +
                   ",\"fingerprint\":" + json_string(fingerprint) + "}");
        return kOk;
    }
    std::cout << "SHA-256 fingerprint of the certificate of "
              << host_and_port(options.host, options.port) << ":\n"
              << fingerprint << "\n"
              << "Compare it with the NAS's own (DSM's certificate settings, or openssl x509 "
                 "-noout -fingerprint -sha256 on its certificate file); if they match, use:\n"
              << "--pin " << fingerprint << '\n';
    return kOk;
}

}  // namespace synods_cli
