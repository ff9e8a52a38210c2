// SIGINT and SIGTERM turned into a stop that a service's loop can poll for, and SIGPIPE
// ignored (a peer that went away is a failed write, not the end of the process).
#pragma once

#include <csignal>

namespace synods_cli {

class StopSignals {
  public:
    StopSignals();
    ~StopSignals();  // the previous handlers back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once a stop was asked for: for poll() beside the service's own descriptors.
    int fd() const;
    static bool requested();

  private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
    struct sigaction old_pipe_ {};
};

}  // namespace synods_cli
