// The texts of every service's status codes: Download Station's, and the
// authentication, File Station and search services' own meanings of theirs.
#include "synology/core/status_codes.h"

namespace synods {

// Turns numeric status codes into fixed English texts through four switch tables. The login, File
// Station and search tables answer first for the numbers their service defines and hand every
// other number to this one, so the shared codes from 100 to 119 are written down once:
// login_error_str(106) finds no row of its own and comes back from here as "Session timeout". Each
// path returns a string literal, so a result is never null, stays valid for the life of the
// program and must not be freed.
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
        case 400: return "File upload failed";
        case 401: return "Max number of tasks reached";
        // 402 has no return of its own and falls through, so 402 and 403 both read "Destination
        // denied".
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
        // Any number without a row ends here, 0 and negative ones included, which is why callers
        // can print the result without a null check.
        default: return "Synology error";
    }
}

// Rows here win over the Download Station table: 402 is "Permission denied" from this function but
// "Destination denied" from syno_error_str(). The renewal in relogin.cpp passes only positive
// codes here, since its other failures have a text of their own.
const char* login_error_str(int code) {
    // The authentication service gives these codes its own meaning; the
    // Download Station texts would misname them ("File upload failed" for a
    // bad password).
    switch (code) {
        case 400: return "No such account or incorrect password";
        case 401: return "Account disabled";
        case 402: return "Permission denied";
        case 403: return "2-step verification code required";
        case 404: return "Failed to authenticate 2-step verification code";
        case 406: return "2-step verification must be set up for this account";
        case 407: return "Blocked IP source";
        case 408: return "Expired password cannot be changed";
        case 409: return "Password expired";
        case 410: return "Password must be changed";
        // Codes below 400 have no row above, so 105 gets its shared session text from the base
        // table.
        default: return syno_error_str(code);
    }
}

// File Station gives the codes from 400 up its own meaning; the Download
// Station texts would misname them ("Set destination failed" for a refusal).
const char* file_error_str(int code) {
    // The rows run from 400 to 421 without a gap, so they cover each 4xx row of the base table.
    // Taking one out would let the Download Station text for that number show through.
    switch (code) {
        case 400: return "Invalid parameter of file operation";
        case 401: return "Unknown error of file operation";
        case 402: return "System is too busy";
        case 403: return "Invalid user does this file operation";
        case 404: return "Invalid group does this file operation";
        case 405: return "Invalid user and group does this file operation";
        case 406: return "Can't get user/group information from the account server";
        case 407: return "Operation not permitted";
        case 408: return "No such file or directory";
        case 409: return "Non-supported file system";
        case 410: return "Failed to connect internet-based file system";
        case 411: return "Read-only file system";
        case 412: return "Filename too long in the non-encrypted file system";
        case 413: return "Filename too long in the encrypted file system";
        case 414: return "File already exists";
        case 415: return "Disk quota exceeded";
        case 416: return "No space left on device";
        case 417: return "Input/output error";
        case 418: return "Illegal name or path";
        case 419: return "Illegal file name";
        case 420: return "Illegal file name on FAT file system";
        case 421: return "Device or resource busy";
        // 599 stands apart from the run; 422 to 598 have a row in neither table and read "Synology
        // error".
        case 599: return "No such task of the file operation";
        default: return syno_error_str(code);
    }
}

// The search API gives the codes from 500 up its own meaning.
const char* search_error_str(int code) {
    // The base table has no row from 500 up, so without these rows a 503 would read only "Synology
    // error".
    switch (code) {
        case 500: return "Unknown error";
        case 501: return "Invalid parameter";
        case 502: return "Parse the user setting failed";
        case 503: return "Get category failed";
        case 504: return "Get the search result from DB failed";
        case 505: return "Get the user setting failed";
        // Code 0 takes this way too and becomes "Synology error"; search_start() relies on that
        // when a reply carries no id.
        default: return syno_error_str(code);
    }
}

}  // namespace synods
