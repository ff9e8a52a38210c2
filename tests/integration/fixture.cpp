/*
 * Runs the library against a simulator process and reads its JSON answers for the tests. A suite
 * starts one simulator, held in a function's static variable together with the choice to reset it.
 * SetUp() then resets it if asked and logs in, TearDown() logs out, and TearDownTestSuite() stops
 * the process. Json keeps a copy of a result text with its parsed document, and the readers below
 * take values from it.
 */
#include "fixture.h"

#include <cmath>
#include <limits>

namespace integ {

namespace {

std::unique_ptr<SimProcess>& shared_sim() {
    static std::unique_ptr<SimProcess> sim;
    return sim;
}

bool& reset_shared_sim() {
    static bool reset = false;
    return reset;
}

}  // namespace

std::unique_ptr<SimProcess> start_sim(const std::vector<std::string>& args) {
    std::string problem;
    auto sim = SimProcess::launch(SYNODS_SIM_PATH, args, kPassword, &problem);
    if (!sim) ADD_FAILURE() << problem;
    return sim;
}

void connect_to(const SimProcess& sim) {
    ASSERT_EQ(ds_connect(kHost, sim.port(), kAccount, kPassword.c_str()), 0) << ds_last_error();
}

void sim_control(const SimProcess& sim, const std::string& target) {
    http_response reply;
    ASSERT_EQ(http_request("GET", kHost, sim.port(), target.c_str(), nullptr, nullptr, nullptr, 0,
                           5, &reply, nullptr, 0),
              0)
        << target;
    // Copied before http_response_free() releases the body. The checks come after that, since a
    // failed ASSERT returns at once and would leak the reply.
    const std::string body(reply.body ? reply.body : "", reply.body_len);
    const int status = reply.status_code;
    http_response_free(&reply);
    ASSERT_EQ(status, 200) << target << ": " << body;
    ASSERT_NE(body.find("\"success\":true"), std::string::npos) << target << ": " << body;
}

Json::Json(const char* text) : text_(text ? text : "") {
    // Copies of a Json share the document, so values stay valid while one copy lives. Text that
    // does not parse leaves it null, and root() is then null too.
    doc_.reset(yyjson_read(text_.data(), text_.size(), 0), yyjson_doc_free);
    if (!doc_) ADD_FAILURE() << "not JSON: " << text_.substr(0, 200);
}

std::vector<yyjson_val*> Json::elements() const {
    std::vector<yyjson_val*> out;
    yyjson_val* arr = root();
    // For a root that is not an array the test fails here and the loop runs zero times.
    EXPECT_TRUE(yyjson_is_arr(arr)) << text_.substr(0, 200);
    std::size_t i, n;
    yyjson_val* element;
    yyjson_arr_foreach(arr, i, n, element) out.push_back(element);
    return out;
}

std::string text_of(yyjson_val* obj, const char* key) {
    yyjson_val* v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : "(no text)";
}

std::int64_t int_of(yyjson_val* obj, const char* key) {
    yyjson_val* v = yyjson_obj_get(obj, key);
    return yyjson_is_int(v) ? yyjson_get_sint(v) : std::numeric_limits<std::int64_t>::min();
}

double real_of(yyjson_val* obj, const char* key) {
    yyjson_val* v = yyjson_obj_get(obj, key);
    return yyjson_is_real(v) ? yyjson_get_real(v) : std::nan("");
}

std::vector<std::string> keys_of(yyjson_val* obj) {
    std::vector<std::string> keys;
    std::size_t i, n;
    yyjson_val *key, *value;
    yyjson_obj_foreach(obj, i, n, key, value) keys.emplace_back(yyjson_get_str(key));
    return keys;
}

yyjson_val* find_by(const Json& listing, const char* key, const std::string& value) {
    for (yyjson_val* element : listing.elements()) {
        // The first match wins. The value belongs to the listing's document and must not outlive
        // it.
        if (text_of(element, key) == value) return element;
    }
    return nullptr;
}

std::vector<std::string> ids_with_status(const Json& listing, const std::string& status) {
    std::vector<std::string> ids;
    for (yyjson_val* task : listing.elements()) {
        if (text_of(task, "status") == status) ids.push_back(text_of(task, "id"));
    }
    return ids;
}

void SimSuite::start_suite_sim(const std::vector<std::string>& args, bool reset_each_test) {
    // A failed start leaves null here, which SetUp() reports for each test.
    shared_sim() = start_sim(args);
    reset_shared_sim() = reset_each_test;
}

SimProcess* SimSuite::suite_sim() {
    return shared_sim().get();
}

void SimSuite::TearDownTestSuite() {
    if (shared_sim()) {
        EXPECT_EQ(shared_sim()->stop(), 0) << "the simulator did not stop cleanly";
    }
    shared_sim().reset();
}

void SimSuite::SetUp() {
    ASSERT_NE(suite_sim(), nullptr) << "no simulator for this suite";
    if (reset_shared_sim()) {
        // An ASSERT in a helper leaves only the helper; the wrapper makes SetUp() stop as well,
        // before it logs in.
        ASSERT_NO_FATAL_FAILURE(sim_control(*suite_sim(), "/sim/reset"));
    }
    ASSERT_NO_FATAL_FAILURE(connect_to(*suite_sim()));
}

void SimSuite::TearDown() {
    ds_disconnect();
}

}  // namespace integ
