// The library over HTTPS against the simulator's own server.
#include <string>

#include "fixture.h"

namespace integ {
namespace {

// Reads the server's fingerprint, pins it and then lists tasks over the pinned connection. The pin
// has to be set before ds_connect, and mode 0 is restored after disconnecting so that later
// connections don't inherit it.
TEST(Https, PinnedToTheFingerprintTheServerShows) {
    std::unique_ptr<SimProcess> sim = start_sim({"--tls", "--tasks", "3", "--tick-ms", kFrozen});
    ASSERT_TRUE(sim);
    EXPECT_EQ(std::string(ds_server_fingerprint(kHost, sim->port())), sim->fingerprint());
    ASSERT_EQ(ds_set_tls(2, sim->fingerprint().c_str()), 0);
    ASSERT_EQ(ds_connect(kHost, sim->port(), kAccount, kPassword.c_str()), 0) << ds_last_error();
    Json listing(ds_list_tasks());
    EXPECT_EQ(listing.elements().size(), 3u) << ds_last_error();
    ds_disconnect();
    ASSERT_EQ(ds_set_tls(0, nullptr), 0);
}

}  // namespace
}  // namespace integ
