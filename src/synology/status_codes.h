// The texts of the NAS's status codes.
#pragma once

namespace synods {

// Download Station's texts; the codes of other services fall back to it.
const char* syno_error_str(int code);

}  // namespace synods
