#include "support/rows.h"

#include <cstring>
#include <vector>

#include "support/bench_env.h"
#include "support/sim_replies.h"
#include "support/socket_util.h"

namespace bench {

namespace {

const char* path_of(Reply kind) {
    return kind == Reply::Info ? kInfoPath : kListPath;
}

// How a client other than the library writes its result.
enum class Json { Mutable, Library };

// The library's call, and its result or an empty text when it failed.
std::string library_call(Reply kind, const char** result) {
    *result = kind == Reply::Info ? ds_info() : ds_list_tasks();
    benchmark::DoNotOptimize(*result);
    return library_error();
}

// What a peer wrote: a text of its own (the document's) or its reused buffer's.
struct Output {
    Text doc;
    std::string reused;
    std::string body;  // libcurl's receiving buffer, kept from call to call
    std::string_view text;
};

// body is writable with 4 bytes of room after len.
std::string hand_result(Reply kind, Json json, char* body, std::size_t len, Output* out) {
    if (json == Json::Mutable) {
        out->doc = document_result(kind, body, len);
        out->text = out->doc ? std::string_view(out->doc.get()) : std::string_view();
    } else {
        out->text = text_result(kind, body, len, out->reused);
    }
    if (out->text.empty()) return "the reply is not JSON";
    benchmark::DoNotOptimize(out->text.data());
    return {};
}

std::string naive_call(Reply kind, Json json, int port, Output* out) {
    const Received got = naive_get(port, path_of(kind));
    if (!got.body) return "no reply";
    // The receiving buffer keeps room after what it holds.
    return hand_result(kind, json, const_cast<char*>(got.body), got.body_len, out);
}

std::string curl_call(CurlClient& client, Reply kind, Json json, int port, Output* out) {
    std::string& body = out->body;
    if (!client.get(port, path_of(kind), body)) return body;
    const std::size_t len = body.size();
    body.append(4, '\0');
    return hand_result(kind, json, &body[0], len, out);
}

// Where two results part, for the report of a side that differs.
std::string first_difference(std::string_view got, std::string_view expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    return "at byte " + std::to_string(at) + ": got \"" + std::string(got.substr(from, 80)) +
           "\", the library wrote \"" + std::string(expected.substr(from, 80)) + "\"";
}

const char* suffix(Json json) {
    return json == Json::Mutable ? "" : "_text";
}

// Runs the timed calls; when each opens a TLS connection, also counts how many of the
// server's handshakes in the meantime resumed a session.
template <class Call>
void timed_calls(benchmark::State& state, const std::string& setup, const Endpoint& at, bool reuse,
                 Call&& call) {
    // Kept connections make no handshake per call, and an endpoint without a server has no counts
    // to read. Both reads of at.server depend on this test, so a null pointer is never followed.
    const bool count = at.tls && !reuse && at.server;
    const CannedServer::Handshakes before =
        count ? at.server->handshakes() : CannedServer::Handshakes{};
    run_calls(state, setup, call);
    if (!count) return;
    const CannedServer::Handshakes after = at.server->handshakes();
    // The server's counts are running totals, so only the difference belongs to this row: 40 new
    // handshakes, 39 of them resumed, give 0.975. Without any new handshake the counter is left
    // out, which avoids dividing by zero.
    const long total = after.total - before.total;
    if (total > 0) {
        state.counters["resumed_share"] =
            static_cast<double>(after.resumed - before.resumed) / static_cast<double>(total);
    }
}

void add_library_row(const std::string& name, Reply kind, const Endpoint& at, bool reuse) {
    // Endpoint is captured by value, so the row does not need the caller's object. Its server
    // pointer is copied as it is, and that server has to live until the row has run.
    add(name, [kind, at, reuse](benchmark::State& state) {
        const std::string setup = use_session({at.port, at.tls, at.pin, reuse});
        const char* result = nullptr;
        timed_calls(state, setup, at, reuse, [&] { return library_call(kind, &result); });
    });
}

void add_curl_row(const std::string& name, Reply kind, Json json, const Endpoint& at, bool reuse,
                  bool session_cache = true) {
    add(name, [kind, json, at, reuse, session_cache](benchmark::State& state) {
        CurlClient client(reuse, at.tls, session_cache);
        Output out;
        timed_calls(state, {}, at, reuse,
                    [&] { return curl_call(client, kind, json, at.port, &out); });
    });
}

// The reply's size once, so that the floor's buffer holds it with room to spare.
void add_floor_row(const std::string& name, Reply kind, const Endpoint& at) {
    add(name, [kind, at](benchmark::State& state) {
        // An untimed exchange that yields the full reply size, head included, which is what
        // floor_get counts.
        const Received once = naive_get(at.port, path_of(kind));
        // A reply of 10,000 bytes gets a buffer of 24,096. The spare room lets floor_get take in
        // bytes beyond the expected size, so that a longer reply can show up as a difference.
        std::vector<char> buffer(once.size * 2 + 4096);
        run_calls(state, once.body ? "" : "no reply", [&]() -> std::string {
            const std::size_t got =
                floor_get(at.port, path_of(kind), buffer.data(), buffer.size(), once.size);
            benchmark::DoNotOptimize(buffer.data());
            // floor_get gives 0 for a reply that ended short, which fails this test as well, since
            // once.size is not 0 when a body was found.
            return got == once.size ? "" : "the reply changed size";
        });
    });
}

// The same, on one connection kept for every call: the reply's size read once on it.
void add_kept_floor_row(const std::string& name, Reply kind, const Endpoint& at) {
    add(name, [kind, at](benchmark::State& state) {
        Fd fd = connect_loopback(at.port);
        const std::size_t size = kept_reply_size(fd.get(), at.port, path_of(kind));
        std::vector<char> buffer(size * 2 + 4096);
        run_calls(state, size ? "" : "no reply", [&]() -> std::string {
            const std::size_t got = floor_get_kept(fd.get(), at.port, path_of(kind), buffer.data(),
                                                   buffer.size(), size);
            benchmark::DoNotOptimize(buffer.data());
            return got == size ? "" : "the reply changed size";
        });
    });
}

}  // namespace

void add_rows(const std::string& group, Reply kind, const Endpoint& at) {
    add_library_row(group + "/synods", kind, at, false);
    add_library_row(group + "/synods_reuse", kind, at, true);
    for (Json json : {Json::Mutable, Json::Library}) {
        if (!at.tls) {
            add(group + "/naive" + suffix(json), [kind, json, at](benchmark::State& state) {
                Output out;
                run_calls(state, {}, [&] { return naive_call(kind, json, at.port, &out); });
            });
        }
        add_curl_row(group + "/curl_new" + suffix(json), kind, json, at, false);
        add_curl_row(group + "/curl_reuse" + suffix(json), kind, json, at, true);
    }
    if (!at.tls) add_floor_row(group + "/floor", kind, at);
    if (!at.tls) add_kept_floor_row(group + "/floor_reuse", kind, at);
    if (at.tls) add_curl_row(group + "/curl_new_nocache", kind, Json::Mutable, at, false, false);
}

std::string check_same_results(Reply kind, const Endpoint& at) {
    std::string why = use_session({at.port, at.tls, at.pin, false});
    if (!why.empty()) return why;
    const char* expected = nullptr;
    why = library_call(kind, &expected);
    if (!why.empty()) return "synods: " + why;
    for (Json json : {Json::Mutable, Json::Library}) {
        Output got;
        const std::string side = suffix(json);
        if (!at.tls) {
            why = naive_call(kind, json, at.port, &got);
            if (!why.empty() || got.text != expected)
                return "naive" + side + " differs " + why + first_difference(got.text, expected);
        }
        CurlClient client(false, at.tls);
        why = curl_call(client, kind, json, at.port, &got);
        if (!why.empty() || got.text != expected)
            return "curl" + side + " differs " + why + first_difference(got.text, expected);
    }
    return {};
}

}  // namespace bench
