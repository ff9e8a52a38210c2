// How a listing's time and peak memory grow from 10 to 10,000 tasks. Peak memory is the
// most heap the calling thread held at once during ds_list_tasks, above what it held
// before: this program replaces malloc and its family to count the calling thread's
// blocks, so the in-process server's allocations do not count.
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "support/bench_env.h"
#include "support/sim_replies.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// Only the thread that measures counts, and only while it does.
thread_local bool counting = false;
thread_local long long live_bytes = 0;
thread_local long long peak_bytes = 0;

void* counted(void* block) {
    if (counting && block) {
        live_bytes += static_cast<long long>(malloc_usable_size(block));
        peak_bytes = std::max(peak_bytes, live_bytes);
    }
    return block;
}

void uncount(void* block) {
    if (counting && block) live_bytes -= static_cast<long long>(malloc_usable_size(block));
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    return counted(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size) {
    return counted(__libc_calloc(count, size));
}
void* realloc(void* block, std::size_t size) {
    uncount(block);
    void* moved = __libc_realloc(block, size);
    // A failed realloc leaves the old block in place.
    return counted(moved || size == 0 ? moved : block);
}
void free(void* block) {
    uncount(block);
    __libc_free(block);
}
void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* block = memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}
}

namespace {

constexpr int kSizes[] = {10, 100, 1000, 10000};

struct Listing {
    std::unique_ptr<bench::CannedServer> server;
    std::size_t reply_bytes = 0;
};

void measure(benchmark::State& state, const Listing& listing) {
    const std::string setup = bench::use_session({listing.server->port(), false, {}, false});
    long long peak = 0;
    std::size_t result_bytes = 0;
    bench::run_calls(state, setup, [&] {
        // A small result first, so that the last listing's text is not part of the baseline.
        state.PauseTiming();
        ds_info();
        state.ResumeTiming();
        live_bytes = peak_bytes = 0;
        counting = true;
        const char* text = ds_list_tasks();
        counting = false;
        peak = std::max(peak, peak_bytes);
        result_bytes = std::strlen(text);
        return bench::library_error();
    });
    const double reply = static_cast<double>(listing.reply_bytes);
    state.counters["reply_bytes"] = reply;
    state.counters["result_bytes"] = static_cast<double>(result_bytes);
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["peak_over_limit"] = static_cast<double>(peak) / (3 * reply + (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
    std::map<int, Listing> listings;
    for (int tasks : kSizes) {
        auto routes = bench::nas_routes(tasks);
        const std::size_t bytes = routes.back().body.size();
        listings[tasks] = {std::make_unique<bench::CannedServer>(std::move(routes)), bytes};
        const Listing* listing = &listings[tasks];
        bench::add("growth/list/" + std::to_string(tasks),
                   [listing](benchmark::State& state) { measure(state, *listing); });
    }
    return bench::run_registered(argc, argv);
}
