// Where the tool keeps its files, and the trusted device ids that --remember-device keeps
// there: one line per host and account, so that a later login needs no 2-step code.
#pragma once

#include <string>

namespace synods_cli {

// $XDG_CONFIG_HOME/synods, else ~/.config/synods; "" when neither variable is set.
std::string config_directory();

// The device id kept in `path` for the account on the host; "" when none (also when the
// file is missing or unreadable).
std::string stored_device_id(const std::string& path, const std::string& host,
                             const std::string& account);

// Keeps `device_id` in `path` for the account on the host, in place of the one kept before;
// the other lines stay. The file is replaced whole and readable by its owner only (0600),
// its directory made when missing. Throws std::runtime_error with the reason.
void store_device_id(const std::string& path, const std::string& host, const std::string& account,
                     const std::string& device_id);

}  // namespace synods_cli
