// The same calls as bench_roundtrip through a relay that delays each direction by 5 ms, as
// a link with a 10 ms round trip would: what connection reuse saves on a real network. A
// call's time divided by 10 ms is the round trips it costs.
#include <chrono>

#include "support/bench_env.h"
#include "support/delay_relay.h"
#include "support/rows.h"

namespace {

constexpr int kTasks = 1000;
constexpr std::chrono::milliseconds kOneWay{5};

}  // namespace

int main(int argc, char** argv) {
    bench::CannedServer plain(bench::nas_routes(kTasks));
    bench::CannedServer tls(bench::nas_routes(kTasks), {true});
    bench::DelayRelay plain_link(plain.port(), kOneWay);
    bench::DelayRelay tls_link(tls.port(), kOneWay);
    const bench::Endpoint at_plain{plain_link.port(), false, {}, &plain};
    const bench::Endpoint at_tls{tls_link.port(), true, tls.fingerprint(), &tls};
    bench::add_rows("latency/info", bench::Reply::Info, at_plain);
    bench::add_rows("latency/list", bench::Reply::Listing, at_plain);
    bench::add_rows("latency/info_tls", bench::Reply::Info, at_tls);
    return bench::run_registered(argc, argv);
}
