#include "support/rows.h"

#include <cstring>

#include "support/bench_env.h"
#include "support/sim_replies.h"

namespace bench {

namespace {

const char* path_of(Reply kind) {
    return kind == Reply::Info ? kInfoPath : kListPath;
}

// The library's call, and its result or an empty text when it failed.
std::string library_call(Reply kind, const char** result) {
    *result = kind == Reply::Info ? ds_info() : ds_list_tasks();
    benchmark::DoNotOptimize(*result);
    return library_error();
}

std::string hand_result(Reply kind, const char* body, std::size_t len, Text* out) {
    *out = result_of(kind, body, len);
    if (!*out) return "the reply is not JSON";
    benchmark::DoNotOptimize(out->get());
    return {};
}

std::string bare_call(Reply kind, int port, Text* out) {
    const Received got = bare_get(port, path_of(kind));
    if (!got.body) return "no reply";
    return hand_result(kind, got.body, got.body_len, out);
}

std::string curl_call(CurlClient& client, Reply kind, int port, Text* out) {
    std::string body;
    if (!client.get(port, path_of(kind), body)) return body;
    return hand_result(kind, body.data(), body.size(), out);
}

void add_library_row(const std::string& name, Reply kind, const Endpoint& at, bool reuse) {
    add(name, [kind, at, reuse](benchmark::State& state) {
        const std::string setup = use_session({at.port, at.tls, at.pin, reuse});
        const char* result = nullptr;
        run_calls(state, setup, [&] { return library_call(kind, &result); });
    });
}

void add_curl_row(const std::string& name, Reply kind, const Endpoint& at, bool reuse) {
    add(name, [kind, at, reuse](benchmark::State& state) {
        CurlClient client(reuse, at.tls);
        Text out;
        run_calls(state, {}, [&] { return curl_call(client, kind, at.port, &out); });
    });
}

}  // namespace

void add_rows(const std::string& group, Reply kind, const Endpoint& at) {
    add_library_row(group + "/synods", kind, at, false);
    add_library_row(group + "/synods_reuse", kind, at, true);
    if (!at.tls) {
        add(group + "/bare", [kind, at](benchmark::State& state) {
            Text out;
            run_calls(state, {}, [&] { return bare_call(kind, at.port, &out); });
        });
    }
    add_curl_row(group + "/curl_new", kind, at, false);
    add_curl_row(group + "/curl_reuse", kind, at, true);
}

std::string check_same_results(Reply kind, const Endpoint& at) {
    std::string why = use_session({at.port, at.tls, at.pin, false});
    if (!why.empty()) return why;
    const char* expected = nullptr;
    why = library_call(kind, &expected);
    if (!why.empty()) return "synods: " + why;
    Text got;
    if (!at.tls) {
        why = bare_call(kind, at.port, &got);
        if (!why.empty() || std::strcmp(got.get(), expected) != 0) return "bare differs " + why;
    }
    CurlClient client(false, at.tls);
    why = curl_call(client, kind, at.port, &got);
    if (!why.empty() || std::strcmp(got.get(), expected) != 0) return "curl differs " + why;
    return {};
}

}  // namespace bench
