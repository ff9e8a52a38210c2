// Download Station's texts for its status codes.
#include "synology/status_codes.h"

namespace synods {

// Maps a status code to a fixed English text through one switch and keeps no state. The texts are
// string literals, so callers never free them. Codes without a case, 0 and negatives included, get
// the general text, so the result is never null and can go straight into a %s.
const char* syno_error_str(int code) {
    switch (code) {
        case 100: return "Unknown error";
        case 101: return "Invalid parameter";
        case 102: return "The requested API does not exist";
        case 103: return "The requested method does not exist";
        case 104: return "The requested version does not support the functionality";
        case 105: return "The logged in session does not have permission";
        case 106: return "Session timeout";
        case 107: return "Session interrupted by duplicate login";
        case 108: return "Failed to upload the file";
        case 119: return "Invalid SID";
        // From 400 up the meaning depends on the service: 407 is a failed destination here, but
        // "Operation not permitted" in File Station's own table, which is consulted first for
        // folder listings.
        case 400: return "File upload failed";
        case 401: return "Max number of tasks reached";
        case 402:
        case 403: return "Destination denied";
        case 404: return "Invalid task id";
        case 405: return "Invalid task action";
        case 406: return "No default destination or invalid parameter";
        case 407: return "Set destination failed";
        case 408: return "File does not exist";
        case 409: return "Two-step verification failed";
        case 410: return "Password expired";
        case 411: return "Account disabled";
        case 412: return "Permission denied";
        case 413: return "Two-step authentication enforced";
        case 414: return "App password required";
        default: return "Synology error";
    }
}

}  // namespace synods
