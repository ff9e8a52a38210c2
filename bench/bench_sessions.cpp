// Sessions chosen per thread: ds_info over keep-alive on session 0 beside the same call on a
// created session chosen by ds_session_use before every call (what choosing costs), and 8
// threads each on its own session beside one thread (whether sessions keep threads apart).
// Until the session functions are on the branch, every row reports that it waits for them.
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
                                 "sessions/info/own_session/threads:1",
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
