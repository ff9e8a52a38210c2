// The listing path end to end against the simulator: request, reply, flattening and result
// text for 5000 tasks, a filtered listing and a single lookup.
#include <benchmark/benchmark.h>
#include <synods.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/sim_process.h"

namespace {

constexpr const char kPassword[] = "bench-listing";
constexpr const char kTaskCount[] = "5000";
constexpr const char kLookupId[] = "dbid_2500";

// One simulator and session for the whole run, started on first use. Time stands still in
// it, so every iteration lists the same tasks.
struct Nas {
    std::unique_ptr<support::SimProcess> sim;
    std::string problem;

    Nas() {
        sim = support::SimProcess::launch(
            SYNODS_SIM_PATH, {"--tasks", kTaskCount, "--seed", "1", "--tick-ms", "1e9"}, kPassword,
            &problem);
        if (sim && ds_connect("127.0.0.1", sim->port(), "admin", kPassword) != 0) {
            problem = std::string("login: ") + ds_last_error();
        }
    }
    ~Nas() { ds_disconnect(); }
};

const Nas& nas() {
    static const Nas instance;
    return instance;
}

std::size_t records_in(const char* listing) {
    std::size_t count = 0;
    for (const char* p = listing; (p = std::strstr(p, "{\"id\":")) != nullptr; ++p) ++count;
    return count;
}

// Runs `call` in the timed loop and reports bytes and records per second; a failed call
// marks the benchmark as failed instead of timing fallbacks.
template <class Call>
void measure(benchmark::State& state, Call&& call) {
    if (!nas().problem.empty()) {
        state.SkipWithError(nas().problem.c_str());
        return;
    }
    const char* first = call();
    if (ds_last_error()[0] != '\0') {
        state.SkipWithError(ds_last_error());
        return;
    }
    const std::size_t bytes = std::strlen(first);
    const std::size_t records = records_in(first);
    for (auto _ : state) {
        const char* text = call();
        benchmark::DoNotOptimize(text);
    }
    if (ds_last_error()[0] != '\0') state.SkipWithError(ds_last_error());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.counters["records"] = static_cast<double>(records);
}

void BM_ListTasks(benchmark::State& state) {
    measure(state, [] { return ds_list_tasks(); });
}

void BM_ListTasksFiltered(benchmark::State& state) {
    measure(state, [] { return ds_list_tasks_filtered("downloading"); });
}

void BM_GetTask(benchmark::State& state) {
    measure(state, [] { return ds_get_task(kLookupId); });
}

// Most of a call is waiting on the simulator, so wall time is the honest measure.
BENCHMARK(BM_ListTasks)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTasksFiltered)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTask)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
