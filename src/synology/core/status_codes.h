// The texts of the NAS's status codes.
#pragma once

namespace synods {

// Download Station's texts; the codes of other services fall back to it.
const char* syno_error_str(int code);

// The authentication service's texts for its codes.
const char* login_error_str(int code);

// File Station's texts for its codes.
const char* file_error_str(int code);

// The torrent search's texts for its codes.
const char* search_error_str(int code);

}  // namespace synods
