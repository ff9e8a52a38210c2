// Where the tool keeps its files, and the trusted device ids that --remember-device keeps
// there: one line per host, port and account, so that a later login needs no 2-step code.
#pragma once

#include <string>

namespace synods_cli {

// $XDG_CONFIG_HOME/synods, else ~/.config/synods; "" when neither is set. A relative
// XDG_CONFIG_HOME is ignored, as the XDG rules say.
std::string config_directory();

// Where a NAS is: two NASes behind one address on two ports are two places.
struct Place {
    std::string host;
    int port = 0;
    std::string account;
};

// The device id kept in `path` for the account on the host and port; "" when none (also when
// the file is missing or unreadable).
std::string stored_device_id(const std::string& path, const Place& place);

// Keeps `device_id` in `path` for the account on the host and port, in place of the one kept
// before; the other lines stay (lines of the older form without a port too, never matched). The
// file is replaced whole and readable by its owner only (0600), its directory made when missing.
// Throws std::runtime_error with the reason.
void store_device_id(const std::string& path, const Place& place, const std::string& device_id);

}  // namespace synods_cli
