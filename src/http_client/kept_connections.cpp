// The connections a thread keeps between exchanges: which may serve a
// request, and which are closed as stale.
#include "http_client/kept_connections.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace synods::http {

namespace {

// A connection a thread keeps between exchanges, and what it was opened for.
struct Kept {
    Stream stream;
    std::string host;
    int port = 0;
    TlsMode tls = TlsMode::Plain;
    Fingerprint pin{};
    std::uint64_t owner = 0;
    std::uint64_t epoch = 0;

    bool same_server(const Request& rq) const {
        return owner == rq.owner && port == rq.port && tls == rq.tls && pin == rq.pin &&
               host == rq.host;
    }
};

// The thread's kept connections, the least recently used first. Released
// (so closed) with the thread.
thread_local std::vector<Kept> tl_kept;

std::atomic<KeptCheck> g_kept_check{nullptr};

// An idle connection has nothing to read: a readable one was closed by the
// server (or holds bytes nobody asked for, also inside the TLS layer) and
// cannot carry a request.
bool still_idle(const Stream& stream) {
    if (stream.is_tls() && tls_has_pending(stream)) return false;
    pollfd p{stream.socket.fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

template <class Pred>
void close_kept_if(Pred&& pred) {
    tl_kept.erase(std::remove_if(tl_kept.begin(), tl_kept.end(), pred), tl_kept.end());
}

}  // namespace

// Closes what no longer serves anyone: connections of the request's owner
// opened in another epoch, and those whose owner's epoch has moved on.
void close_stale(const Request& rq) {
    const KeptCheck check = g_kept_check.load(std::memory_order_acquire);
    close_kept_if([&](const Kept& k) {
        return (k.owner == rq.owner && k.epoch != rq.epoch) || (check && !check(k.owner, k.epoch));
    });
}

// The kept connection for this request, taken out of the list, or an
// unconnected stream.
Stream take_kept(const Request& rq) {
    Stream stream;
    for (auto it = tl_kept.begin(); it != tl_kept.end(); ++it) {
        if (!it->same_server(rq)) continue;
        const bool usable = rq.keep_alive && it->epoch == rq.epoch && still_idle(it->stream);
        if (usable) stream = std::move(it->stream);
        tl_kept.erase(it);
        break;
    }
    return stream;
}

// Keeps the connection as the most recently used; the least recently used
// one goes beyond kMaxKept.
void keep(const Request& rq, Stream stream) {
    Kept kept;
    kept.stream = std::move(stream);
    kept.host = rq.host;
    kept.port = rq.port;
    kept.tls = rq.tls;
    kept.pin = rq.pin;
    kept.owner = rq.owner;
    kept.epoch = rq.epoch;
    tl_kept.push_back(std::move(kept));
    if (tl_kept.size() > kMaxKept) tl_kept.erase(tl_kept.begin());
}

void set_kept_check(KeptCheck check) {
    g_kept_check.store(check, std::memory_order_release);
}

void close_kept(std::uint64_t owner) {
    close_kept_if([&](const Kept& k) { return k.owner == owner; });
}

void close_stale_kept() {
    if (tl_kept.empty()) return;
    const KeptCheck check = g_kept_check.load(std::memory_order_acquire);
    if (check) close_kept_if([&](const Kept& k) { return !check(k.owner, k.epoch); });
}

}  // namespace synods::http
