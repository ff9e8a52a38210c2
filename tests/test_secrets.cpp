// Secrets in memory the process gives back: a password or a one-time code
// that went into a login, over plain HTTP or TLS, must be wiped from every
// buffer that held it before that buffer is freed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/fake_server.h"
#include "support/free_scan.h"
#include "support/tls_server.h"
#include "synods.h"
#include "synology/core/session_store.h"

namespace {

constexpr const char* kPassword = "Secret-Pw-7391";
constexpr const char* kCode = "80417265";

TEST(Secrets, NoFreedBufferHoldsThePasswordOrTheCode) {
    const fake::Identity id = fake::make_identity({{"IP:127.0.0.1"}});
    fake::FakeServer backend;
    backend.set_handler([](const fake::Request&) {
        return fake::json(R"({"success":true,"data":{"sid":"SID1","did":"DID1"}})");
    });
    fake::TlsServer tls(id, backend.port());
    const std::string pin = fake::fingerprint_of(id.cert.get());
    const struct {
        const char* name;
        bool over_tls;
        const char* code;
        bool relogin;  // the account kept, wiped by the disconnect
    } cases[] = {
        {"plain", false, nullptr, false},           {"TLS", true, nullptr, false},
        {"plain with a code", false, kCode, false}, {"TLS with a code", true, kCode, false},
        {"TLS, account kept", true, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ds_set_tls(c.over_tls ? 2 : 0, pin.c_str()), 0);
        ASSERT_EQ(ds_set_auto_relogin(c.relogin ? 1 : 0), 0);
        const int port = c.over_tls ? tls.port() : backend.port();
        // A first login, so that what the library keeps per thread exists.
        ASSERT_EQ(ds_connect("127.0.0.1", port, "admin", "other"), 0) << ds_last_error();
        for (const char* secret : {kPassword, c.code}) {
            if (!secret) continue;
            SCOPED_TRACE(secret);
            free_scan::arm(secret);
            const int rc = ds_connect_otp("127.0.0.1", port, "admin", kPassword, c.code);
            ds_disconnect();
            EXPECT_EQ(free_scan::disarm(), 0u);
            EXPECT_EQ(rc, 0) << ds_last_error();
            // It did go out, in the login's body.
            bool sent = false;
            for (const fake::Request& r : backend.requests())
                sent = sent || r.body.find(secret) != std::string::npos;
            EXPECT_TRUE(sent);
            backend.clear_requests();
        }
    }
    ds_set_tls(0, nullptr);
    ds_set_auto_relogin(0);
}

// The account kept for logging in again goes with all it holds, the device
// id a login with a code earned (which stands in for the code) included.
TEST(Secrets, TheKeptAccountIsWipedWhole) {
    const std::string texts[] = {"a-long-account-name-1", "a-long-password-2345",
                                 "DeviceToken-0123456789abcdef"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto account = std::make_unique<synods::Credentials>();
        account->username = texts[0];
        account->password = texts[1];
        account->device_id = texts[2];
        free_scan::arm(text);
        account.reset();
        EXPECT_EQ(free_scan::disarm(), 0u);
    }
}

}  // namespace
