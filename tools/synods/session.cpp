// The login a command holds: settings told to the library, password, 2-step code, logout.
#include <string.h>
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "devices.h"
#include "password.h"

namespace synods_cli {
namespace {

constexpr int kCodeRequired = 403;  // the account needs a 2-step verification code

// Overwrites a secret before its memory goes back, however the login ends; explicit_bzero,
// which the compiler may not drop as a dead store.
class Wiped {
  public:
    explicit Wiped(std::string& text) : text_(text) {}
    ~Wiped() { explicit_bzero(&text_[0], text_.size()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

  private:
    std::string& text_;
};

// What the library is told before the login: the waits, the transport, and for the long
// commands a kept connection and logging in again.
void apply_settings(const Options& options, Lifetime lifetime) {
    if (options.timeout > 0) check_status(ds_set_timeout(options.timeout));
    const char* pin = options.tls == Tls::pinned ? options.pin.c_str() : nullptr;
    if (ds_set_tls(static_cast<int>(options.tls), pin) != 0) {
        throw UsageError("--pin: " + std::string(ds_last_error()));
    }
    const int long_running = lifetime == Lifetime::long_running ? 1 : 0;
    check_status(ds_set_keepalive(long_running));
    check_status(ds_set_auto_relogin(long_running));
}

std::string devices_file() {
    const std::string directory = config_directory();
    if (directory.empty()) {
        throw UsageError("--remember-device needs a place to keep it: set XDG_CONFIG_HOME or HOME");
    }
    return directory + "/devices";
}

int log_in(const Options& options, const std::string& password, const std::string& code) {
    return ds_connect_otp(options.host.c_str(), options.port, options.user.c_str(),
                          password.c_str(), code.c_str());
}

// Logs in with the code given, or asks for one on the terminal when the NAS wants it.
void log_in_asking_for_code(const Options& options, const std::string& password) {
    int status = log_in(options, password, options.otp);
    if (status == kCodeRequired && options.otp.empty()) {
        if (auto code = prompt_hidden("2-step verification code for " + options.user + " on " +
                                      options.host + ": ")) {
            const Wiped wiped(*code);
            status = log_in(options, password, *code);
        }
    }
    if (status == kCodeRequired) {
        throw Failure(std::string(ds_last_error()) + "; give it with --otp CODE",
                      exit_code_of_last_call());
    }
    check_status(status);
}

// A device id the NAS handed out is kept for the next logins; failing to keep it does not
// undo the login.
void remember_device(const std::string& path, const Options& options, const std::string& kept) {
    const std::string device_id = ds_device_id();
    if (device_id.empty() || device_id == kept) return;
    try {
        store_device_id(path, Place{options.host, options.port, options.user}, device_id);
    } catch (const std::exception& e) {
        std::cerr << "synods: the device is not remembered: " << e.what() << '\n';
    }
}

}  // namespace

const std::string& nas_host(const Options& options) {
    if (options.host.empty()) throw UsageError("no NAS given: use --host or SYNODS_HOST");
    return options.host;
}

NasLogin::NasLogin(const Options& options, Lifetime lifetime) {
    nas_host(options);
    if (options.user.empty()) throw UsageError("--user is required (or SYNODS_USER)");
    auto password = find_password(options.password_file, options.user, options.host);
    if (!password) {
        throw UsageError(
            "no password: set SYNODS_PASSWORD, pass --password-file, or run on a terminal");
    }
    const Wiped wiped(*password);
    apply_settings(options, lifetime);
    std::string path;
    std::string kept;
    if (options.remember_device) {
        path = devices_file();
        kept = stored_device_id(path, Place{options.host, options.port, options.user});
        check_status(ds_set_device_id(kept.c_str()));
    }
    log_in_asking_for_code(options, *password);
    if (ds_is_connected() == 0) {
        throw Failure("the NAS accepted the login but gave no session", kNotConnected);
    }
    if (options.remember_device) remember_device(path, options, kept);
}

NasLogin::~NasLogin() {
    ds_disconnect();
}

int exit_code_of_last_call() {
    switch (ds_last_error_kind()) {
        case DS_ERR_ARGUMENT: return kRefusedInput;
        case DS_ERR_NOT_CONNECTED: return kNotConnected;
        case DS_ERR_TRANSPORT: return kUnreachable;
        case DS_ERR_PROTOCOL: return kBadReply;
        case DS_ERR_MEMORY: return kOutOfMemory;
        // A refusal without the NAS's code came in JSON that is not a NAS's envelope.
        case DS_ERR_NAS: return ds_last_nas_code() == 0 ? kBadReply : kFailed;
        default: return kFailed;
    }
}

void check_last_call() {
    const std::string error = ds_last_error();
    if (error.empty()) return;
    // The library names its own setting; a user of the tool needs the option.
    const bool plain_to_https =
        error.find(" speaks HTTPS; use TLS mode 1 or 2") != std::string::npos;
    throw Failure(plain_to_https ? error + " (use --https or --pin)" : error,
                  exit_code_of_last_call());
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
