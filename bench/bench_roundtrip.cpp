// One request and its result, side by side: the library beside a naive socket client and
// libcurl doing the same request and writing the same result with yyjson, against an
// in-process server that answers with prepared bytes. The information (a small reply) and
// listings of 1,000 tasks (about 0.57 MB) and 10,000 over plain HTTP (10,000 once more with
// every "/" escaped, so that every task has texts to decode); the information over HTTPS.
#include <cstdio>

#include "support/bench_env.h"
#include "support/rows.h"

namespace {

constexpr int kTasks = 1000;
constexpr int kLargeTasks = 10000;

}  // namespace

int main(int argc, char** argv) {
    bench::CannedServer plain(bench::nas_routes(kTasks));
    bench::CannedServer large(bench::nas_routes(kLargeTasks));
    const bench::Endpoint at_large{large.port(), false, {}, &large};
    bench::CannedServer escaped(bench::nas_routes(kLargeTasks, true));
    const bench::Endpoint at_escaped{escaped.port(), false, {}, &escaped};
    bench::CannedServer tls(bench::nas_routes(kTasks), {true});
    const bench::Endpoint at_plain{plain.port(), false, {}, &plain};
    const bench::Endpoint at_tls{tls.port(), true, tls.fingerprint(), &tls};
    for (auto kind : {bench::Reply::Info, bench::Reply::Listing}) {
        std::string why = bench::check_same_results(kind, at_plain);
        if (why.empty() && kind == bench::Reply::Listing)
            why = bench::check_same_results(kind, at_large);
        if (why.empty() && kind == bench::Reply::Listing)
            why = bench::check_same_results(kind, at_escaped);
        if (!why.empty()) {
            std::fprintf(stderr, "bench_roundtrip: the sides differ: %s\n", why.c_str());
            return 1;
        }
    }
    bench::add_rows("roundtrip/info", bench::Reply::Info, at_plain);
    bench::add_rows("roundtrip/list", bench::Reply::Listing, at_plain);
    bench::add_rows("roundtrip/list10k", bench::Reply::Listing, at_large);
    bench::add_rows("roundtrip/list10k_escaped", bench::Reply::Listing, at_escaped);
    bench::add_rows("roundtrip/info_tls", bench::Reply::Info, at_tls);
    return bench::run_registered(argc, argv);
}
