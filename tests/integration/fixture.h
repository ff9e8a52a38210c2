// What the integration tests share: a simulator per suite, a session per test, and a
// parsed view of the library's result texts.
#pragma once

#include <gtest/gtest.h>
#include <synods.h>
#include <yyjson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/sim_process.h"

namespace integ {

using support::SimProcess;

constexpr const char kHost[] = "127.0.0.1";
constexpr const char kAccount[] = "admin";
// Characters that must survive the login's encoding.
inline const std::string kPassword = "pa ss&w=rd%";
// A simulated second per ~30000 years: nothing moves while a test runs.
constexpr const char kFrozen[] = "1e15";

// A simulator with these options; a failure to start fails the test and gives null.
std::unique_ptr<SimProcess> start_sim(const std::vector<std::string>& args);

// Logs in to sim; a refusal is a fatal failure (wrap the call in ASSERT_NO_FATAL_FAILURE).
void connect_to(const SimProcess& sim);

// Asks sim for one of its test controls ("/sim/reset", "/sim/expire-sessions", ...); a
// refusal is a fatal failure.
void sim_control(const SimProcess& sim, const std::string& target);

// A result text, copied at once (the thread's next call overwrites it) and parsed.
class Json {
  public:
    explicit Json(const char* text);
    bool parsed() const { return doc_ != nullptr; }
    const std::string& text() const { return text_; }
    yyjson_val* root() const { return doc_ ? yyjson_doc_get_root(doc_.get()) : nullptr; }
    std::vector<yyjson_val*> elements() const;  // of an array root

  private:
    std::string text_;
    std::shared_ptr<yyjson_doc> doc_;
};

// Members of an object as a test reads them; a missing or mistyped member reads as a
// value no record holds.
std::string text_of(yyjson_val* obj, const char* key);  // "(no text)"
std::int64_t int_of(yyjson_val* obj, const char* key);  // INT64_MIN
double real_of(yyjson_val* obj, const char* key);       // NaN; integers do not count
std::vector<std::string> keys_of(yyjson_val* obj);

// The element of a listing whose `key` is `value`, or null.
yyjson_val* find_by(const Json& listing, const char* key, const std::string& value);
// The ids of the listed tasks whose status is `status`, in listing order.
std::vector<std::string> ids_with_status(const Json& listing, const std::string& status);

// One simulator for the suite (its SetUpTestSuite calls start_suite_sim), a session for
// each test. A suite whose tests change the tasks starts each test on the simulator's
// state as it was made (reset_each_test), so that they pass in any order.
class SimSuite : public ::testing::Test {
  public:
    static void TearDownTestSuite();

  protected:
    static void start_suite_sim(const std::vector<std::string>& args, bool reset_each_test = false);
    static SimProcess* suite_sim();

    void SetUp() override;
    void TearDown() override;
};

}  // namespace integ
