#include <synods.h>

#include "cli.h"
#include "password.h"

namespace synods_cli {

Session::Session(const Options& options) {
    const auto password = find_password(options.password_file, options.user, options.host);
    if (!password) {
        throw UsageError(
            "no password: set SYNODS_PASSWORD, pass --password-file, or run on a terminal");
    }
    if (options.timeout > 0) check_status(ds_set_timeout(options.timeout));
    check_status(
        ds_connect(options.host.c_str(), options.port, options.user.c_str(), password->c_str()));
    if (ds_is_connected() == 0) throw Failure("the NAS accepted the login but gave no session");
}

Session::~Session() {
    ds_disconnect();
}

int exit_code_of_last_call() {
    switch (ds_last_error_kind()) {
        case DS_ERR_ARGUMENT: return kRefusedInput;
        case DS_ERR_NOT_CONNECTED: return kNotConnected;
        case DS_ERR_TRANSPORT: return kUnreachable;
        case DS_ERR_PROTOCOL: return kBadReply;
        case DS_ERR_MEMORY: return kOutOfMemory;
        default: return kFailed;
    }
}

void check_last_call() {
    const char* error = ds_last_error();
    if (*error != '\0') throw Failure(error, exit_code_of_last_call());
}

const char* checked(const char* result) {
    check_last_call();
    return result;
}

void check_status(int status) {
    if (status == 0) return;
    check_last_call();
    throw Failure("the library reported status " + std::to_string(status) + " without a message");
}

int checked_count(int count) {
    if (count < 0) check_status(count);
    return count;
}

}  // namespace synods_cli
