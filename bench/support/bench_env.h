// What the benchmark programs share: the NAS a canned server plays, the library's session
// pointed at one server or another between benchmarks, and the timed loop.
#pragma once

#include <benchmark/benchmark.h>
#include <synods.h>

#include <string>
#include <utility>
#include <vector>

#include "support/canned_server.h"

namespace bench {

// Login, logout, information and a listing of `tasks` tasks; with
// `escaped_slashes`, every "/" of the listing written "\/", as some JSON
// writers do (the same texts, to be decoded).
std::vector<Route> nas_routes(int tasks, bool escaped_slashes = false);

struct SessionWanted {
    int port = 0;
    bool tls = false;
    std::string pin;  // the server's fingerprint, for a pinned session
    bool keepalive = false;
};

// Points the library's one session at the server, logging in only when it changes; empty,
// or what failed. Rows that need a call this branch does not have yet fail with a note.
std::string use_session(const SessionWanted& wanted);

// The library's error after a call, empty when there is none.
std::string library_error();

// Runs `call` (returning empty, or why it failed) in the timed loop; a failure marks the
// benchmark failed instead of timing it.
template <class Call>
void run_calls(benchmark::State& state, const std::string& setup_error, Call&& call) {
    if (!setup_error.empty()) {
        state.SkipWithError(setup_error.c_str());
        return;
    }
    for (auto _ : state) {
        const std::string why = call();
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
}

// Registers fn under name with wall time (most of a call is waiting on the other side).
template <class Fn>
benchmark::internal::Benchmark* add(const std::string& name, Fn&& fn) {
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn))->UseRealTime();
}

// Initializes Google Benchmark, runs what is registered and shuts it down.
int run_registered(int argc, char** argv);

}  // namespace bench
