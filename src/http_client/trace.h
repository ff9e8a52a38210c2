// A trace of each HTTP exchange on standard error, like curl -v, for any host of the library:
// on when SYNODS_TRACE is "1", off otherwise. It never shows a secret.
#pragma once

#include <cstddef>
#include <string>

namespace synods::http {

// Writes "> METHOD PATH" (host and port named) and "< STATUS, SIZE bytes, MS ms" to standard
// error when SYNODS_TRACE=1. The values of _sid, sid, passwd, password, device_id, did and
// otp_code in the path show as "***".
void trace_exchange(const char* method, const char* host, int port, const char* path, int status,
                    std::size_t reply_size, double ms);

// The path with those values masked.
std::string masked_path(const char* path);

}  // namespace synods::http
