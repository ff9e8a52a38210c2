#include "support/bench_env.h"

#include "support/sim_replies.h"

namespace bench {

namespace {

// The listing holds "/" only in its texts.
std::string with_escaped_slashes(const std::string& json) {
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (char c : json) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::vector<Route> nas_routes(int tasks, bool escaped_slashes) {
    const std::string listing = listing_reply(tasks);
    return {{"method=login", login_reply()},
            {"method=logout", R"({"success":true})"},
            {"SYNO.DownloadStation.Info", info_reply()},
            {"method=list", escaped_slashes ? with_escaped_slashes(listing) : listing}};
}

namespace {

// Describes the session only while connected is true.
SessionWanted current;
bool connected = false;

}  // namespace

std::string library_error() {
    return ds_last_error();
}

std::string use_session(const SessionWanted& wanted) {
#ifndef SYNODS_BENCH_HAVE_TLS
    if (wanted.tls) return "ds_set_tls is not on this branch yet";
#endif
#ifndef SYNODS_BENCH_HAVE_KEEPALIVE
    if (wanted.keepalive) return "ds_set_keepalive is not on this branch yet";
#endif
    if (connected && wanted.port == current.port && wanted.tls == current.tls &&
        wanted.keepalive == current.keepalive) {
        return {};
    }
    // Cleared before any setting changes, so that after a failure halfway the next call goes
    // through the whole setup again instead of trusting current.
    connected = false;
#ifdef SYNODS_BENCH_HAVE_KEEPALIVE
    if (ds_set_keepalive(wanted.keepalive ? 1 : 0) != 0) return library_error();
#endif
#ifdef SYNODS_BENCH_HAVE_TLS
    if (ds_set_tls(wanted.tls ? 2 : 0, wanted.tls ? wanted.pin.c_str() : nullptr) != 0) {
        return library_error();
    }
#endif
    if (ds_connect("127.0.0.1", wanted.port, "admin", "admin") != 0) return library_error();
    current = wanted;
    connected = true;
    return {};
}

int run_registered(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The programs call this from main while their servers are still in scope, so the logout has a
    // server to answer it.
    ds_disconnect();
    return 0;
}

}  // namespace bench
