// Sessions chosen per thread: ds_info over keep-alive on session 0 beside the same call on a
// created session chosen by ds_session_use before every call (what choosing costs), and 8
// threads each on its own session beside one thread (whether sessions keep threads apart).
// "paired" runs the first two in alternating blocks and reports their ratio as a counter.
// Until the session functions are on the branch, every row reports that it waits for them.
#include <chrono>
#include <string>

#include "support/bench_env.h"

namespace {

#ifdef SYNODS_BENCH_HAVE_SESSIONS

// A created session logged in to the server with keep-alive on; -1 with the reason.
int open_session(int port, std::string& why) {
    const int id = ds_session_new();
    if (id < 0 || ds_session_use(id) != 0 || ds_set_keepalive(1) != 0 ||
        ds_connect("127.0.0.1", port, "admin", "admin") != 0) {
        why = bench::library_error();
        ds_session_use(0);
        return -1;
    }
    return id;
}

std::string info_call() {
    benchmark::DoNotOptimize(ds_info());
    return bench::library_error();
}

// The wall time of kBlock runs of `call`.
constexpr int kBlock = 16;

template <class Call>
std::chrono::steady_clock::duration timed_block(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) call();
    return std::chrono::steady_clock::now() - start;
}

void add_rows(int port) {
    bench::add("sessions/info/session0", [port](benchmark::State& state) {
        const std::string setup = bench::use_session({port, false, {}, true});
        bench::run_calls(state, setup, info_call);
    });
    bench::add("sessions/info/chosen", [port](benchmark::State& state) {
        std::string why;
        const int id = open_session(port, why);
        bench::run_calls(state, why, [id] {
            ds_session_use(id);
            return info_call();
        });
        ds_session_use(0);
        if (id > 0) ds_session_free(id);
    });
    // The same two sides in alternating blocks of calls within one benchmark, so that the
    // machine's drift between repetitions (a loopback round trip's wake-ups vary with the
    // load of the machine more than choosing costs) falls on both alike.
    bench::add("sessions/info/paired", [port](benchmark::State& state) {
        std::string why = bench::use_session({port, false, {}, true});
        const int id = why.empty() ? open_session(port, why) : -1;
        ds_session_use(0);  // open_session left the thread on the created session
        std::chrono::steady_clock::duration on_zero{}, on_chosen{};
        bench::run_calls(state, why, [&] {
            std::string failed;
            on_zero += timed_block([&] {
                if (failed.empty()) failed = info_call();
            });
            on_chosen += timed_block([&] {
                ds_session_use(id);
                if (failed.empty()) failed = info_call();
            });
            ds_session_use(0);
            return failed;
        });
        if (on_zero.count() > 0) {
            state.counters["chosen_over_session0"] =
                std::chrono::duration<double>(on_chosen) / std::chrono::duration<double>(on_zero);
        }
        if (id > 0) ds_session_free(id);
    });
    bench::add("sessions/info/own_session",
               [port](benchmark::State& state) {
                   std::string why;
                   const int id = open_session(port, why);
                   bench::run_calls(state, why, info_call);
                   state.SetItemsProcessed(state.iterations());
                   ds_session_use(0);
                   if (id > 0) ds_session_free(id);
               })
        ->Threads(1)
        ->Threads(8);
}

#else

void add_rows(int) {
    const char* const kRows[] = {"sessions/info/session0", "sessions/info/chosen",
                                 "sessions/info/paired", "sessions/info/own_session/threads:1",
                                 "sessions/info/own_session/threads:8"};
    for (const char* name : kRows) {
        bench::add(name, [](benchmark::State& state) {
            bench::run_calls(state, "ds_session_new is not on this branch yet",
                             [] { return std::string(); });
        });
    }
}

#endif

}  // namespace

int main(int argc, char** argv) {
    bench::CannedServer server(bench::nas_routes(10));
    add_rows(server.port());
    return bench::run_registered(argc, argv);
}
