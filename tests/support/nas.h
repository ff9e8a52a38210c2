// A test fixture with a fake NAS and a session opened against it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/fake_server.h"
#include "synods.h"

namespace fake {

constexpr const char* kSid = "SID1";
constexpr const char* kDid = "DID1";

// The library's fixed User-Agent header line, as every request carries it.
constexpr const char* kUserAgent = "User-Agent: tidemoor-synology-downloadstation/1.0\r\n";
// The cookie of the fixture's session.
constexpr const char* kCookie = "id=SID1; did=DID1";

class NasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.push(json(R"({"success":true,"data":{"sid":"SID1","did":"DID1"}})"));
        ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "secret"), 0) << ds_last_error();
        server.clear_requests();
    }
    void TearDown() override {
        server.set_handler([](const Request&) { return json(R"({"success":true})"); });
        ds_disconnect();
    }

    // Scripts one JSON reply, runs the call, and returns the request it made.
    template <class F>
    Request answer(const std::string& reply, F&& call) {
        server.push(json(reply));
        call();
        return server.last_request();
    }

    FakeServer server;
};

}  // namespace fake
