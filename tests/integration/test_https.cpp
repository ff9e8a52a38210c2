// The library over HTTPS against the simulator's own server, and plain HTTP
// sent to it by mistake.
#include <string>

#include "fixture.h"

namespace integ {
namespace {

TEST(Https, PinnedSessionListsAndPlainHttpIsToldToUseTls) {
    std::unique_ptr<SimProcess> sim = start_sim({"--tls", "--tasks", "3", "--tick-ms", kFrozen});
    ASSERT_TRUE(sim);
    const std::string where = std::string(kHost) + ":" + std::to_string(sim->port());

    // Its server closes without a word on plain HTTP; the library finds out why.
    ASSERT_EQ(ds_set_tls(0, nullptr), 0);
    EXPECT_EQ(ds_connect(kHost, sim->port(), kAccount, kPassword.c_str()), -1);
    EXPECT_EQ(std::string(ds_last_error()),
              "HTTP connect failed: Server at " + where + " speaks HTTPS; use TLS mode 1 or 2");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_TRANSPORT);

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
