// TLS resumption: the last resumable session of each (server, TLS settings,
// owner), for the owner's next connection in the same epoch.
#include "http_client/tls_resumption.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace synods::http {

namespace {

struct ResumeKey {
    std::string host;
    int port = 0;
    TlsMode tls = TlsMode::Plain;
    Fingerprint pin{};
    std::uint64_t owner = 0;

    bool operator==(const ResumeKey& o) const {
        return port == o.port && tls == o.tls && owner == o.owner && pin == o.pin && host == o.host;
    }
};

struct TlsSessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using TlsSessionPtr = std::unique_ptr<SSL_SESSION, TlsSessionFree>;

struct Resumable {
    ResumeKey key;
    std::uint64_t epoch = 0;
    TlsSessionPtr session;
};

// Bounded, so that many owners cannot make it grow without end; the oldest
// entry goes first.
constexpr std::size_t kMaxResumable = 64;

struct ResumptionCache {
    std::mutex mutex;
    std::vector<Resumable> entries;
};

// Never destroyed, for the reason given at contexts().
ResumptionCache& resumption_cache() {
    static ResumptionCache* const store = new ResumptionCache;
    return *store;
}

// Under the store's lock.
void erase_key(std::vector<Resumable>& all, const ResumeKey& key) {
    all.erase(
        std::remove_if(all.begin(), all.end(), [&](const Resumable& r) { return r.key == key; }),
        all.end());
}

void store_session(const ResumeKey& key, std::uint64_t epoch, TlsSessionPtr session) {
    ResumptionCache& store = resumption_cache();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto& all = store.entries;
    erase_key(all, key);
    if (all.size() >= kMaxResumable) all.erase(all.begin());
    all.push_back(Resumable{key, epoch, std::move(session)});
}

void drop_session(const ResumeKey& key) {
    ResumptionCache& store = resumption_cache();
    std::lock_guard<std::mutex> lock(store.mutex);
    erase_key(store.entries, key);
}

// A copy of the session kept for key and epoch, or null. A copy, because
// the connection that uses it may mark it not resumable as it ends.
TlsSessionPtr find_session(const ResumeKey& key, std::uint64_t epoch) {
    ResumptionCache& store = resumption_cache();
    std::lock_guard<std::mutex> lock(store.mutex);
    for (const Resumable& r : store.entries) {
        if (!(r.key == key) || r.epoch != epoch || SSL_SESSION_is_resumable(r.session.get()) != 1)
            continue;
        return TlsSessionPtr(SSL_SESSION_dup(r.session.get()));
    }
    return nullptr;
}

// What a connection that may be resumed later knows of itself, owned by its
// SSL object. A session that arrives before the connection's certificate
// was checked (TLS 1.2 gives it with the handshake) waits here until it was.
struct Resumer {
    ResumeKey key;
    std::uint64_t epoch = 0;
    bool checked = false;
    TlsSessionPtr waiting;
};

void free_resumer(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<Resumer*>(data);
}

int resumer_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_resumer);
    return index;
}

Resumer* resumer_of(SSL* ssl) {
    return static_cast<Resumer*>(SSL_get_ex_data(ssl, resumer_index()));
}

}  // namespace

// OpenSSL hands over a new session. A copy is kept: OpenSSL marks its own
// not resumable when the connection ends without a close_notify of ours.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
    Resumer* resumer = resumer_of(ssl);
    if (!resumer || SSL_SESSION_is_resumable(session) != 1) return 0;
    TlsSessionPtr copy(SSL_SESSION_dup(session));
    if (!copy) {
        ERR_clear_error();
        return 0;
    }
    try {
        if (resumer->checked) {
            store_session(resumer->key, resumer->epoch, std::move(copy));
        } else {
            resumer->waiting = std::move(copy);
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

// Ties a new connection to its key and offers the session kept for it.
bool prepare_resumption(SSL* ssl, const Request& rq) {
    auto* resumer = new (std::nothrow) Resumer;
    if (!resumer) return false;
    resumer->key = ResumeKey{rq.host, rq.port, rq.tls, rq.pin, rq.owner};
    resumer->epoch = rq.epoch;
    if (SSL_set_ex_data(ssl, resumer_index(), resumer) != 1) {
        delete resumer;
        return false;
    }
    if (TlsSessionPtr kept = find_session(resumer->key, resumer->epoch))
        SSL_set_session(ssl, kept.get());
    ERR_clear_error();
    return true;
}

// After the certificate passed its check: sessions of this connection may
// now serve others.
void allow_resumption(SSL* ssl) {
    Resumer* resumer = resumer_of(ssl);
    if (!resumer) return;
    resumer->checked = true;
    if (resumer->waiting) store_session(resumer->key, resumer->epoch, std::move(resumer->waiting));
}

void forget_resumption(SSL* ssl) {
    if (Resumer* resumer = resumer_of(ssl)) drop_session(resumer->key);
}

void forget_tls_sessions(std::uint64_t owner) {
    ResumptionCache& store = resumption_cache();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto& all = store.entries;
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const Resumable& r) { return r.key.owner == owner; }),
              all.end());
}

}  // namespace synods::http
