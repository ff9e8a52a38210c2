// Logging in and out, shared by opening a session, renewing it and ending it.
#pragma once

#include <string>

#include "synology/core/request.h"
#include "synology/core/session_store.h"

namespace synods {

// What a login proves beyond the password: a one-time code (and then it asks
// for a device token), or a device the NAS already trusts.
struct Proof {
    const char* otp_code = nullptr;
    std::string device_id;
};

// Logs in on the session (host, port, settings) and fills in its ids, ready
// to publish. 0, the refusal's code, or -1, with the message stored.
int login(SessionValue& s, const char* username, const char* password, const Proof& proof);

// Logs the session out; the outcome does not matter.
void logout(const SessionValue& s);

// The session check and the logout wait this long, whatever the session says.
constexpr int kShortTimeout = 5;

// The session check's words, which the logout shares.
extern const Texts kSessionCheckTexts;

}  // namespace synods
