// Logging in again when the NAS ended a session: one login for all the
// threads that find the same session ended, published onto that session only.
#pragma once

#include <string>

#include "synology/core/session_store.h"

namespace synods {

// The outcome of logging in again after the NAS ended a session.
struct Renewal {
    SessionPtr session;   // the new session; null when there is none
    std::string failure;  // "login again failed ..." when a login was tried and failed
    bool ended = false;   // the host ended the session meanwhile (disconnect, free, connect)
};

// Logs in again with the session's stored account, and publishes the new
// session only onto the value it renewed; a login that lost to a connect,
// disconnect or free is logged out again. Of the threads that find the same
// session ended, one logs in and the others wait and share its outcome.
// Renewals of different sessions do not wait for each other. A login the
// account is refused for (400 to 410) drops the kept account.
Renewal renew_session(const SessionValue& ended);

}  // namespace synods
