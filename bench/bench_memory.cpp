// The memory one listing takes, as pages touched: each measurement runs in a process of its
// own (forked, the canned server staying in the parent), which counts the pages it touches
// during the calls. Reported over the result's size, against the goals of
// 1.25 x result + 1 MiB for one listing and 2.25 x result + 1 MiB for a second one on the
// same thread (its peak above the process before the first, the first result still held).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "support/bench_env.h"

namespace {

constexpr int kSizes[] = {1000, 10000, 100000};
constexpr double kMiB = 1 << 20;

// The pages the process has touched so far: each first touch of a page is a minor fault,
// so their count bounds from above the resident pages any call added (a page given back
// and touched again counts twice).
long long touched_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_minflt) * sysconf(_SC_PAGESIZE);
}

struct Measured {
    double first = 0, second = 0, result = 0;  // bytes
};

// In a child: log in, then one listing and a second, each peak above the resident size
// before the first.
Measured measure_in_child(int port) {
    int fds[2];
    Measured m{};
    if (pipe(fds) != 0) return m;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Measured out{};
        if (bench::use_session({port, false, {}, false}).empty()) {
            ds_info();
            const long long before = touched_bytes();
            const char* text = ds_list_tasks();
            out.result = static_cast<double>(std::strlen(text));
            out.first = static_cast<double>(touched_bytes() - before);
            text = ds_list_tasks();
            out.second = static_cast<double>(touched_bytes() - before);
        }
        const ssize_t written = write(fds[1], &out, sizeof out);
        _exit(written == sizeof out ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t got = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof m) m = Measured{};
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<int, std::unique_ptr<bench::CannedServer>> servers;
    for (int tasks : kSizes) {
        servers[tasks] = std::make_unique<bench::CannedServer>(bench::nas_routes(tasks));
        const bench::CannedServer* server = servers[tasks].get();
        bench::add("memory/list/" + std::to_string(tasks), [server](benchmark::State& state) {
            Measured m{};
            for (auto _ : state) m = measure_in_child(server->port());
            if (m.result <= 0) {
                state.SkipWithError("the child's listing failed");
                return;
            }
            state.counters["result_bytes"] = m.result;
            state.counters["first_bytes"] = m.first;
            state.counters["second_bytes"] = m.second;
            state.counters["first_over_goal"] = m.first / (1.25 * m.result + kMiB);
            state.counters["second_over_goal"] = m.second / (2.25 * m.result + kMiB);
        })->Iterations(1);
    }
    return bench::run_registered(argc, argv);
}
