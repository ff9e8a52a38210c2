// Two simulated NASes with different tasks, each on a session of its own,
// from one thread and from several.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace integ {
namespace {

// Each test gets two simulators and a session connected to each. The listings read in SetUp() are
// the reference for later ones, compared byte for byte, which works only while simulated time
// stands still.
class TwoNases : public ::testing::Test {
  protected:
    void SetUp() override {
        // Different task counts and seeds make the two listings differ, so a reply from the wrong
        // NAS cannot pass for the right one.
        nas_a = start_sim({"--tasks", "5", "--seed", "11", "--tick-ms", kFrozen});
        nas_b = start_sim({"--tasks", "9", "--seed", "12", "--tick-ms", kFrozen});
        ASSERT_TRUE(nas_a && nas_b);
        session_a = ds_session_new();
        session_b = ds_session_new();
        ASSERT_GT(session_a, 0) << ds_last_error();
        ASSERT_GT(session_b, 0) << ds_last_error();
        // The calls that follow act on the session chosen here, so the choice has to come before
        // connecting and listing.
        ASSERT_EQ(ds_session_use(session_a), 0);
        ASSERT_NO_FATAL_FAILURE(connect_to(*nas_a));
        listing_a = ds_list_tasks();
        ASSERT_EQ(ds_session_use(session_b), 0);
        ASSERT_NO_FATAL_FAILURE(connect_to(*nas_b));
        listing_b = ds_list_tasks();
        // Back to session 0, so that each test has to choose its session itself.
        ASSERT_EQ(ds_session_use(0), 0);
    }
    void TearDown() override {
        // The thread leaves both sessions before they are freed.
        ds_session_use(0);
        EXPECT_EQ(ds_session_free(session_a), 0);
        EXPECT_EQ(ds_session_free(session_b), 0);
    }

    // The listing of the thread's session, compared with its NAS's own.
    void expect_own_listing(int session, const std::string& expected) {
        // The thread stays on this session after the call; callers that need another must choose
        // it again.
        ASSERT_EQ(ds_session_use(session), 0);
        EXPECT_EQ(std::string(ds_list_tasks()), expected) << ds_last_error();
    }

    std::unique_ptr<SimProcess> nas_a, nas_b;
    int session_a = 0, session_b = 0;
    std::string listing_a, listing_b;
};

TEST_F(TwoNases, EachSessionListsItsOwnNasTasks) {
    EXPECT_EQ(Json(listing_a.c_str()).elements().size(), 5u);
    EXPECT_EQ(Json(listing_b.c_str()).elements().size(), 9u);
    ASSERT_NE(listing_a, listing_b);
    // Even rounds read A and odd rounds B, so the session changes before each listing.
    for (int i = 0; i < 10; ++i) {
        expect_own_listing(i % 2 ? session_b : session_a, i % 2 ? listing_b : listing_a);
    }
    // Session 0 took part in none of it.
    ASSERT_EQ(ds_session_use(0), 0);
    EXPECT_EQ(ds_is_connected(), 0);
    EXPECT_STREQ(ds_list_tasks(), "[]");
    EXPECT_STREQ(ds_last_error(), "Not connected to NAS");
}

TEST_F(TwoNases, ThreadsOnBothSessionsAtOnceWithKeptConnections) {
    // The setting belongs to a session, so it is made once on each, before the threads start.
    for (int session : {session_a, session_b}) {
        ASSERT_EQ(ds_session_use(session), 0);
        ASSERT_EQ(ds_set_keepalive(1), 0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference,
        // which holds because the threads are joined before the test returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                // Threads 0 and 2 begin on A while 1 and 3 begin on B, and each changes sides
                // every round, so both sessions are used by more than one thread.
                const bool on_a = (t + i) % 2 == 0;
                expect_own_listing(on_a ? session_a : session_b, on_a ? listing_a : listing_b);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

TEST_F(TwoNases, AnActionOnOneLeavesTheOtherAsItWas) {
    ASSERT_EQ(ds_session_use(session_a), 0);
    const Json listing(listing_a.c_str());
    std::vector<std::string> ids;
    // Any task in one of these states will do to be paused; only the first id found is used.
    for (const char* status : {"waiting", "downloading", "seeding"}) {
        for (const std::string& id : ids_with_status(listing, status)) ids.push_back(id);
    }
    ASSERT_FALSE(ids.empty()) << listing_a;
    EXPECT_EQ(ds_pause(ids.front().c_str()), 0) << ds_last_error();
    const Json after(ds_get_task(ids.front().c_str()));
    EXPECT_EQ(text_of(after.root(), "status"), "paused");
    // This leaves session B chosen, so A must be chosen again before the disconnect.
    expect_own_listing(session_b, listing_b);
    // Disconnecting one ends only that one.
    ASSERT_EQ(ds_session_use(session_a), 0);
    EXPECT_EQ(ds_disconnect(), 0);
    EXPECT_EQ(ds_is_connected(), 0);
    expect_own_listing(session_b, listing_b);
    // Still asks about B, which the helper has just chosen.
    EXPECT_EQ(ds_is_connected(), 1);
}

}  // namespace
}  // namespace integ
