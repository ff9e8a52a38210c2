// Many threads calling at once while the session is replaced under them: each
// call finishes on the session it started with, or finds none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "synods.h"

namespace {

// A NAS that hands each login a session id of its own and checks that every
// other request carries one it handed out, the same in its query and cookie.
class Nas {
  public:
    fake::Step answer(const fake::Request& req) {
        std::lock_guard<std::mutex> lock(mu_);
        if (req.method == "POST" && req.body.find("method=login") != std::string::npos) {
            const std::string sid = "S" + std::to_string(handed_out_.size() + 1);
            handed_out_.insert(sid);
            return fake::json(R"({"success":true,"data":{"sid":")" + sid + R"(","did":"D1"}})");
        }
        const std::string sid = req.query("_sid");
        if (handed_out_.count(sid) == 0 || req.header("Cookie") != "id=" + sid + "; did=D1") {
            if (mismatch_.empty()) mismatch_ = req.target + " / " + req.header("Cookie");
            return fake::json(R"({"success":false,"error":{"code":119}})");
        }
        ++checked_;
        if (req.target.find("method=list") != std::string::npos)
            return fake::json(
                R"({"success":true,"data":{"tasks":[{"id":"dbid_1","status":"downloading"}]}})");
        if (req.target.find("method=getinfo&id=") != std::string::npos)
            return fake::json(R"({"success":true,"data":{"tasks":[{"id":"dbid_1"}]}})");
        return fake::json(R"({"success":true,"data":{"version":"3.9"}})");
    }
    // The first request whose session id was not one handed out, or whose
    // cookie did not match it.
    std::string mismatch() {
        std::lock_guard<std::mutex> lock(mu_);
        return mismatch_;
    }
    int logins() {
        std::lock_guard<std::mutex> lock(mu_);
        return static_cast<int>(handed_out_.size());
    }
    int checked() {
        std::lock_guard<std::mutex> lock(mu_);
        return checked_;
    }

  private:
    std::mutex mu_;
    std::set<std::string> handed_out_;
    std::string mismatch_;
    int checked_ = 0;
};

TEST(Concurrency, MixedCallsWhileTheSessionComesAndGoes) {
    // Each connection served on its own thread, so sixteen callers never
    // queue behind one another for longer than their waits.
    fake::FakeServer server(false, true);
    Nas nas;
    server.set_handler([&](const fake::Request& req) { return nas.answer(req); });
    ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "pw"), 0) << ds_last_error();

    constexpr int kThreads = 16;
    constexpr int kRounds = 200;
    std::atomic<int> unexpected{0};
    std::atomic<bool> done{false};
    std::vector<std::string> first_error(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                bool ok = false;
                switch ((t + i) % 5) {
                    case 0:
                        ok = std::string(ds_list_tasks()).find("dbid_1") != std::string::npos;
                        break;
                    case 1: ok = std::string(ds_info()) == R"({"version":"3.9"})"; break;
                    case 2:
                        ok = std::string(ds_get_task("dbid_1")).find("dbid_1") != std::string::npos;
                        break;
                    case 3: ok = ds_pause("dbid_1") == 0; break;
                    case 4: ok = ds_set_timeout(5 + t % 3) == 0 && ds_ping() == 1; break;
                }
                // Without a session a call fails cleanly; nothing else may go wrong.
                if (!ok && ds_last_error_kind() != DS_ERR_NOT_CONNECTED) {
                    if (unexpected++ == 0) first_error[t] = ds_last_error();
                }
            }
        });
    }
    std::thread churn([&] {
        // A few rounds whatever the schedule (valgrind may run the callers
        // first), more while they run.
        for (int i = 0; i < 20 && (i < 3 || !done); ++i) {
            ds_disconnect();
            ds_connect("127.0.0.1", server.port(), "admin", "pw");
            // Connected for a while, so calls also run on each new session.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (auto& thread : threads) thread.join();
    done = true;
    churn.join();
    EXPECT_EQ(unexpected.load(), 0);
    for (const auto& text : first_error) EXPECT_EQ(text, "");
    EXPECT_EQ(nas.mismatch(), "");
    // Every login had its own id, and calls ran on many of them.
    EXPECT_GT(nas.logins(), 2);
    EXPECT_GT(nas.checked(), kThreads);
    ds_disconnect();
    EXPECT_EQ(ds_is_connected(), 0);
    ds_set_timeout(10);
}

}  // namespace
