// Many threads listing 1,000 tasks on one session at once, with reuse off and on: calls per
// second (items_per_second) at 1, 2, 4 and 8 threads. The server serves connections
// concurrently, so what limits the scaling is the client side.
#include "support/bench_env.h"

namespace {

constexpr int kTasks = 1000;

void add_threaded(const std::string& name, int port, bool reuse) {
    bench::add(name,
               [port, reuse](benchmark::State& state) {
                   std::string setup;
                   if (state.thread_index() == 0)
                       setup = bench::use_session({port, false, {}, reuse});
                   bench::run_calls(state, setup, [] {
                       benchmark::DoNotOptimize(ds_list_tasks());
                       return bench::library_error();
                   });
                   state.SetItemsProcessed(state.iterations());
               })
        ->Threads(1)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8);
}

}  // namespace

int main(int argc, char** argv) {
    bench::CannedServer server(bench::nas_routes(kTasks));
    add_threaded("threads/list/synods", server.port(), false);
    add_threaded("threads/list/synods_reuse", server.port(), true);
    return bench::run_registered(argc, argv);
}
