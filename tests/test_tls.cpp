// HTTPS: verified and pinned certificates, handshakes that fail or stall,
// replies over TLS, the server's fingerprint, and a session over HTTPS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client/stream.h"
#include "http_client/transport.h"
#include "support/fake_server.h"
#include "support/nas.h"
#include "support/tls_server.h"
#include "synods.h"
#include "synology/core/core.h"

namespace {

using fake::Identity;
using fake::TlsBehaviour;
using fake::TlsServer;
using Clock = std::chrono::steady_clock;

// The session test looks for these two values again: after this reply, the next request has to
// carry the cookie "id=SID1; did=DID1".
constexpr const char* kLogin = R"({"success":true,"data":{"sid":"SID1","did":"DID1"}})";

// The certificates of every test, and the test CA trusted through
// SSL_CERT_FILE, set before the library builds its verified context.
struct Certs {
    // Stays the first member: members are initialised in declaration order, and local, other and
    // expired are signed through &ca. It has no issuer of its own, so it is its own root, and its
    // validity runs from before now (-1) to after now (30).
    Identity ca = fake::make_identity({{}, nullptr, true, -1, 30});
    Identity local = fake::make_identity({{"IP:127.0.0.1", "DNS:localhost"}, &ca});
    Identity other = fake::make_identity({{"DNS:other.example"}, &ca});
    // Signed by the same CA and valid for the right names, with a window of -30 to -1 that lies
    // wholly in the past. Expiry is therefore the one reason to refuse it.
    Identity expired =
        fake::make_identity({{"IP:127.0.0.1", "DNS:localhost"}, &ca, false, -30, -1});
    // No issuer, so it chains to nothing in the trust store: mode 1 refuses it and a pin is the
    // way to accept it.
    Identity self_signed = fake::make_identity({{"IP:127.0.0.1", "DNS:localhost"}});
    // The process id keeps test processes that run side by side from overwriting or removing each
    // other's file.
    std::string ca_file =
        ::testing::TempDir() + "synods_test_ca_" + std::to_string(::getpid()) + ".pem";

    // The temporary stream is destroyed, and so flushed and closed, at the end of its statement.
    // The file is complete before the environment variable names it.
    Certs() {
        std::ofstream(ca_file) << fake::to_pem(ca.cert.get());
        ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    }
    ~Certs() { std::remove(ca_file.c_str()); }
};

// A function-local static is built once, at the first call, and lives until the process exits. The
// tests may therefore hold references into it, and the PEM file stays in place between tests.
const Certs& certs() {
    static const Certs all;
    return all;
}

// The text form that ds_set_tls takes and ds_server_fingerprint returns: 64 hex digits with 31
// colons between them, 95 characters. Requests built by hand take the digest itself instead.
std::string fingerprint(const Identity& id) {
    return fake::fingerprint_of(id.cert.get());
}

// Asks the linked OpenSSL for the text rather than spelling it out, so that the expected messages
// follow the wording of the library in use.
std::string verify_error(long code) {
    return X509_verify_cert_error_string(code);
}

// The text with every "{port}" replaced.
std::string at_port(std::string text, int port) {
    const std::string mark = "{port}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), std::to_string(port));
    return text;
}

// The steady clock does not jump when the system time is set, so a measured bound holds.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The ds_ functions keep their settings between calls, so a mode, pin or timeout set by one test
// would leak into the next. Teardown closes the session first, while the TLS settings it was
// opened with still hold, then goes back to plain HTTP and 10 seconds.
class Tls : public ::testing::Test {
  protected:
    // Builds the certificates before the first test of the suite, so SSL_CERT_FILE is set before a
    // verified connection reads it.
    static void SetUpTestSuite() { certs(); }
    void TearDown() override {
        ds_disconnect();
        ds_set_tls(0, nullptr);
        ds_set_timeout(10);
    }
};

// Each login goes through a TLS server that passes the decrypted request on to a plain backend.
// The client's return code and error text show its verdict, and the backend's request count shows
// whether anything was sent. Mode 1 verifies against the trust store and the host name; mode 2
// compares the fingerprint alone, which is why an expired certificate passes there.
TEST_F(Tls, LoginChecksTheCertificateAsTheModeSays) {
    const Certs& c = certs();
    struct Case {
        const char* name;
        const Identity& identity;
        int mode;
        std::string pin;
        const char* host;
        std::string error;        // "" when the login goes through; {port} is the server's
        // Empty means that no SNI was sent, as for an address. The refused cases hold nullptr
        // because the value is compared only after a successful login.
        const char* server_name;  // the SNI the server saw
    } cases[] = {
        {"right pin", c.self_signed, 2, fingerprint(c.self_signed), "127.0.0.1", "", ""},
        {"right pin by name", c.self_signed, 2, fingerprint(c.self_signed), "localhost", "",
         "localhost"},
        {"pin ignores expiry and names", c.expired, 2, fingerprint(c.expired), "127.0.0.1", "", ""},
        {"wrong pin", c.self_signed, 2, fingerprint(c.local), "127.0.0.1",
         "Certificate fingerprint mismatch for 127.0.0.1:{port} (got " +
             fingerprint(c.self_signed) + ")",
         ""},
        {"verified, self-signed", c.self_signed, 1, "", "127.0.0.1",
         "Certificate of 127.0.0.1 not trusted: " +
             verify_error(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
         nullptr},
        {"verified by the test CA, address", c.local, 1, "", "127.0.0.1", "", ""},
        {"verified by the test CA, name", c.local, 1, "", "localhost", "", "localhost"},
        // What the resolver reads as an address is matched as one, not sent as SNI.
        {"verified, address in short form", c.local, 1, "", "127.1", "", ""},
        {"verified, address in hex", c.local, 1, "", "0x7f.0.0.1", "", ""},
        {"pinned, address as one number", c.self_signed, 2, fingerprint(c.self_signed),
         "2130706433", "", ""},
        {"verified, another name, address", c.other, 1, "", "127.0.0.1",
         "Certificate of 127.0.0.1 not trusted: " + verify_error(X509_V_ERR_IP_ADDRESS_MISMATCH),
         nullptr},
        {"verified, another name, name", c.other, 1, "", "localhost",
         "Certificate of localhost not trusted: " + verify_error(X509_V_ERR_HOSTNAME_MISMATCH),
         nullptr},
        {"verified, expired", c.expired, 1, "", "127.0.0.1",
         "Certificate of 127.0.0.1 not trusted: " + verify_error(X509_V_ERR_CERT_HAS_EXPIRED),
         nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake::FakeServer backend;
        // The scripted reply answers the login; the handler answers what comes after it, such as
        // the logout sent by ds_disconnect at the end of the case.
        backend.push(fake::json(kLogin));
        backend.set_handler([](const fake::Request&) { return fake::json(R"({"success":true})"); });
        TlsServer server(k.identity, backend.port());
        ASSERT_EQ(ds_set_tls(k.mode, k.pin.c_str()), 0) << ds_last_error();
        const int rc = ds_connect(k.host, server.port(), "admin", "secret");
        if (k.error.empty()) {
            EXPECT_EQ(rc, 0) << ds_last_error();
            EXPECT_EQ(ds_last_error_kind(), DS_OK);
            ASSERT_EQ(backend.request_count(), 1u);
            // The Host header repeats the host as the caller wrote it, not the address it resolves
            // to: for "127.1" it starts with "Host: 127.1:" and the port.
            const std::string head =
                "POST /webapi/entry.cgi HTTP/1.1\r\nHost: " + std::string(k.host) + ":" +
                std::to_string(server.port()) + "\r\n";
            EXPECT_EQ(backend.last_request().raw.compare(0, head.size(), head), 0);
            EXPECT_EQ(server.last_server_name(), k.server_name);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(ds_last_error(), "HTTP connect failed: " + at_port(k.error, server.port()));
            EXPECT_EQ(ds_last_error_kind(), DS_ERR_TRANSPORT);
            // The certificate is judged before the request is written, so a refused server never
            // receives the account or the password.
            EXPECT_EQ(backend.request_count(), 0u);
            EXPECT_EQ(ds_is_connected(), 0);
        }
        // Logs out while this case's server and backend still run; both are destroyed at the end
        // of the iteration.
        ds_disconnect();
    }
}

// The first three cases allow 20 seconds but must fail within 10, which shows that the fault
// itself was recognised and not merely timed out. The stalled case can end only by its timeout of
// 1 second, with 5 more as margin.
TEST_F(Tls, WrongProtocolAndBrokenHandshakesFailWithinTheirBound) {
    const std::string pin = fingerprint(certs().self_signed);
    struct Case {
        const char* name;
        int mode;
        TlsBehaviour behaviour;
        int timeout;
        std::string error;
        double bound;  // seconds, with a generous margin
    } cases[] = {
        {"plain at an HTTPS port", 0, TlsBehaviour::Relay, 20,
         "Server at 127.0.0.1:{port} speaks HTTPS; use TLS mode 1 or 2", 10},
        {"HTTPS at a plain port", 2, TlsBehaviour::AnswerPlainHttp, 20,
         "TLS handshake with 127.0.0.1:{port} failed: wrong version number", 10},
        {"closed in the handshake", 2, TlsBehaviour::CloseInHandshake, 20,
         "TLS handshake with 127.0.0.1:{port} failed: unexpected eof while reading", 10},
        {"stalled in the handshake", 2, TlsBehaviour::StallInHandshake, 1,
         "TLS handshake with 127.0.0.1:{port} not complete after 1 seconds", 1 + 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake::FakeServer backend;
        TlsServer server(certs().self_signed, backend.port());
        server.set_behaviour(k.behaviour);
        // The same pin is passed in mode 0 too, where it is ignored.
        ASSERT_EQ(ds_set_tls(k.mode, pin.c_str()), 0);
        ASSERT_EQ(ds_set_timeout(k.timeout), 0);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "secret"), -1);
        EXPECT_LT(seconds_since(start), k.bound);
        EXPECT_EQ(ds_last_error(), "HTTP connect failed: " + at_port(k.error, server.port()));
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_TRANSPORT);
        EXPECT_EQ(backend.request_count(), 0u);
    }
}

TEST_F(Tls, RepliesOverTlsAreFramedAsOverPlainHttp) {
    std::string large(5 * 1024 * 1024, '\0');
    // A repeating alphabet makes lost or swapped blocks visible. A full TLS record holds 16384
    // bytes, and 16384 % 26 is 4, so dropping one record shifts the letters that follow by four.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
    // With neither Content-Length nor chunked coding, the body runs until the connection closes.
    // These are the replies for which the way of closing matters.
    const std::string close_framed = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    // A reply that states its own end does not need close_notify: the chunked one is complete at
    // its zero chunk. One that promises 100 bytes and brings 40 is reported by its counts instead.
    // The first case joins chunks of 5, 1 and 6 bytes into the 12 of "hello, world", and the
    // extension ";x=y" must not end up in the body.
    struct Case {
        const char* name;
        std::string reply;
        bool close_notify;
        std::string body;   // when the exchange succeeds
        std::string error;  // else
    } cases[] = {
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x=y\r\n,\r\n6\r\n "
         "world\r\n0\r\n\r\n",
         true, "hello, world", ""},
        {"5 MB by Content-Length", fake::http_ok(large), true, large, ""},
        {"to the close, with close_notify", close_framed + "until the end", true, "until the end",
         ""},
        // Only close_notify tells the end of the body from a cut.
        {"to the close, without close_notify", close_framed + "until the end", false, "",
         "Reply cut short (TLS connection closed without close_notify)"},
        {"chunked, without close_notify",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false, "ok",
         ""},
        {"cut short, without close_notify",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x'), false, "",
         "Reply cut short (40 of 100 bytes)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake::FakeServer backend;
        backend.push(fake::Step{fake::Action::Reply, k.reply, 0});
        TlsServer server(certs().self_signed, backend.port());
        server.set_close_notify(k.close_notify);
        synods::http::Request rq;
        rq.host = "127.0.0.1";
        rq.port = server.port();
        rq.path = "/webapi/query.cgi?api=x";
        rq.tls = synods::http::TlsMode::Pinned;
        // At this level the pin is the digest itself; turning fingerprint text into a digest
        // belongs to ds_set_tls.
        rq.pin = fake::digest_of(certs().self_signed.cert.get());
        synods::http::Reply reply;
        synods::http::Failure failure;
        const bool ok = synods::http::perform(rq, reply, failure);
        // Compared in full, so an added, missing or reordered header fails the test. It is checked
        // for the failing replies as well, since the request was sent before the reply went wrong.
        EXPECT_EQ(backend.last_request().raw,
                  "GET /webapi/query.cgi?api=x HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(server.port()) + "\r\n" + fake::kUserAgent +
                      "Connection: close\r\n\r\n");
        if (k.error.empty()) {
            ASSERT_TRUE(ok) << failure.message;
            EXPECT_EQ(reply.status, 200);
            // Sizes are compared first and stop the test, so a truncated 5 MB body is reported as
            // two numbers rather than as two huge strings.
            ASSERT_EQ(reply.body.size(), k.body.size());
            EXPECT_EQ(std::string(reply.body.data(), reply.body.size()), k.body);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(failure.message, k.error);
        }
    }
}

// A request to a TLS server, pinned to the identity or verified.
synods::http::Request request_to(const TlsServer& server, const Identity* pinned,
                                 std::uint64_t owner = 0, std::uint64_t epoch = 0) {
    synods::http::Request rq;
    rq.host = "127.0.0.1";
    rq.port = server.port();
    rq.path = "/webapi/query.cgi?api=x";
    // A null identity selects verification against the trust store, and rq.pin then keeps its
    // default.
    rq.tls = pinned ? synods::http::TlsMode::Pinned : synods::http::TlsMode::Verified;
    if (pinned) rq.pin = fake::digest_of(pinned->cert.get());
    // Owner and epoch decide which stored TLS session a new connection may resume; the resumption
    // tests vary them one at a time.
    rq.owner = owner;
    rq.epoch = epoch;
    rq.timeout_sec = 5;
    return rq;
}

// An empty result means success. A failure that left no message gets a placeholder, so that it
// cannot pass for one.
std::string perform_error(const synods::http::Request& rq) {
    synods::http::Reply reply;
    synods::http::Failure failure;
    if (synods::http::perform(rq, reply, failure)) return "";
    return failure.message.empty() ? "(failed without a message)" : failure.message;
}

// Renegotiation could show another certificate than the one checked; a
// broken record or a fatal alert is not an end of the reply.
TEST_F(Tls, TlsFailuresAfterTheHandshakeAreNamed) {
    // TLS 1.3 has no renegotiation, so that case uses the same options as the TLS 1.2 cases of the
    // resumption test.
    struct Case {
        const char* name;
        TlsBehaviour behaviour;
        fake::TlsOptions options;
        std::string reason;
    } cases[] = {
        {"renegotiation refused",
         TlsBehaviour::RenegotiateAfterRequest,
         {0, true},
         "sslv3 alert handshake failure"},
        {"a record that fails to decrypt",
         TlsBehaviour::CorruptRecordAfterRequest,
         {},
         "decryption failed or bad record mac"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake::FakeServer backend;
        backend.set_handler([](const fake::Request&) { return fake::json(R"({"success":true})"); });
        TlsServer server(certs().self_signed, backend.port(), k.options);
        server.set_behaviour(k.behaviour);
        EXPECT_EQ(perform_error(request_to(server, &certs().self_signed)),
                  "TLS error receiving from 127.0.0.1:" + std::to_string(server.port()) + ": " +
                      k.reason);
        // The server misbehaves once it has read the request and passes nothing on, so the error
        // must come from the TLS layer and not from a reply.
        EXPECT_EQ(backend.request_count(), 0u);
    }
}

// New connections of one owner to one server with the same settings resume
// the last TLS session; another epoch, another owner, or forgetting the
// owner's sessions makes a full handshake again.
TEST_F(Tls, NewConnectionsResumeTheTlsSession) {
    // Handshakes count full and resumed ones alike. Three requests as owner 7, epoch 1 give 3
    // handshakes, 2 of them resumed. Epoch 2 and then owner 8 each start afresh: 5 and 2.
    // Repeating owner 7, epoch 2 resumes: 6 and 3. After owner 7 is forgotten, its next request is
    // a full handshake while owner 8 still resumes: 8 and 4.
    const Certs& c = certs();
    struct Case {
        const char* name;
        fake::TlsOptions options;
        const Identity& identity;
        bool pinned;
    } cases[] = {
        {"TLS 1.3 tickets, pinned", {2, false}, c.self_signed, true},
        {"TLS 1.3 tickets, verified", {2, false}, c.local, false},
        {"TLS 1.2 sessions, pinned", {0, true}, c.self_signed, true},
        {"TLS 1.2 sessions, verified", {0, true}, c.local, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake::FakeServer backend;
        backend.set_handler([](const fake::Request&) { return fake::json(R"({"success":true})"); });
        TlsServer server(k.identity, backend.port(), k.options);
        const Identity* pin = k.pinned ? &k.identity : nullptr;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(perform_error(request_to(server, pin, 7, 1)), "");
        EXPECT_EQ(server.handshakes(), 3);
        EXPECT_EQ(server.resumed(), 2);
        EXPECT_EQ(perform_error(request_to(server, pin, 7, 2)), "");  // another epoch
        EXPECT_EQ(perform_error(request_to(server, pin, 8, 2)), "");  // another owner
        EXPECT_EQ(server.resumed(), 2);
        EXPECT_EQ(perform_error(request_to(server, pin, 7, 2)), "");
        EXPECT_EQ(server.resumed(), 3);
        synods::http::forget_tls_sessions(7);
        EXPECT_EQ(perform_error(request_to(server, pin, 7, 2)), "");
        EXPECT_EQ(perform_error(request_to(server, pin, 8, 2)), "");
        EXPECT_EQ(server.handshakes(), 8);
        EXPECT_EQ(server.resumed(), 4);  // only owner 8's
        EXPECT_EQ(backend.request_count(), 8u);
        // The next case uses the same owners and epochs and must start without stored sessions,
        // even if its server gets the same port.
        synods::http::forget_tls_sessions(7);
        synods::http::forget_tls_sessions(8);
    }
}

// A resumed handshake shows no certificate; the one of the session is
// checked again, against the trust store as it is now.
TEST_F(Tls, AResumedSessionIsCheckedAgainstTheTrustStoreOfNow) {
    fake::FakeServer backend;
    backend.set_handler([](const fake::Request&) { return fake::json(R"({"success":true})"); });
    TlsServer server(certs().local, backend.port(), {2, false});
    EXPECT_EQ(perform_error(request_to(server, nullptr, 9, 1)), "");
    EXPECT_EQ(perform_error(request_to(server, nullptr, 9, 1)), "");
    // An assertion, because the rest proves something only if this server and client do resume
    // sessions.
    ASSERT_EQ(server.resumed(), 1);

    // A valid CA that did not sign the server's certificate. Once it is the whole trust store, the
    // issuer of that certificate can no longer be found.
    const Identity other_ca = fake::make_identity({{}, nullptr, true, -1, 30});
    const std::string other_file = certs().ca_file + ".other";
    std::ofstream(other_file) << fake::to_pem(other_ca.cert.get());
    ::setenv("SSL_CERT_FILE", other_file.c_str(), 1);
    // The verified context read its trust store when it was built. Dropping it makes the next
    // request read the file that SSL_CERT_FILE names now, while the stored session stays and can
    // still be resumed.
    synods::http::forget_tls_contexts();
    EXPECT_EQ(perform_error(request_to(server, nullptr, 9, 1)),
              "Certificate of 127.0.0.1 not trusted: " +
                  verify_error(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY));
    // The server counts the handshake once it read the client's last message,
    // which may be after the client gave up on the connection.
    for (int i = 0; i < 200 && server.handshakes() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The refused connection was itself a resumed one, so the refusal came from checking the
    // session's certificate again and not from a full handshake. The backend still counts 2
    // requests: the third was never sent.
    EXPECT_EQ(server.resumed(), 2);
    EXPECT_EQ(backend.request_count(), 2u);

    ::setenv("SSL_CERT_FILE", certs().ca_file.c_str(), 1);
    // The variable alone is not enough: without this, later tests would go on with the context
    // built from the other CA.
    synods::http::forget_tls_contexts();
    std::remove(other_file.c_str());
    synods::http::forget_tls_sessions(9);
}

// What a session trusts is the trust store in force at its own ds_set_tls:
// another session that sets mode 1 under another SSL_CERT_FILE changes
// nothing of it.
TEST_F(Tls, EachSessionKeepsTheTrustStoreOfItsOwnSetting) {
    // Each server's certificate comes from a different CA and each CA file holds one CA, so which
    // of the two logins succeeds tells which trust store a session holds.
    const Identity ca2 = fake::make_identity({{}, nullptr, true, -1, 30});
    const Identity by_ca2 = fake::make_identity({{"IP:127.0.0.1"}, &ca2});
    const std::string ca2_file = certs().ca_file + ".second";
    std::ofstream(ca2_file) << fake::to_pem(ca2.cert.get());
    fake::FakeServer backend;
    // A handler rather than scripted replies, since this backend serves several logins and must
    // give each one a session id.
    backend.set_handler([](const fake::Request&) { return fake::json(kLogin); });
    TlsServer server1(certs().local, backend.port());
    TlsServer server2(by_ca2, backend.port());
    const std::string untrusted = "HTTP connect failed: Certificate of 127.0.0.1 not trusted: " +
                                  verify_error(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    // 0, or the error text.
    const auto login = [](const TlsServer& server) -> std::string {
        const int rc = ds_connect("127.0.0.1", server.port(), "admin", "pw");
        return rc == 0 ? "0" : ds_last_error();
    };

    // Sets the session in use from the start, number 0, while SSL_CERT_FILE still names the first
    // CA.
    ASSERT_EQ(ds_set_tls(1, nullptr), 0);
    EXPECT_EQ(login(server1), "0");
    const int second = ds_session_new();
    ASSERT_GT(second, 0);
    // From here on the ds_ calls act on the second session, until ds_session_use(0) switches back.
    ASSERT_EQ(ds_session_use(second), 0);
    ::setenv("SSL_CERT_FILE", ca2_file.c_str(), 1);
    ASSERT_EQ(ds_set_tls(1, nullptr), 0);
    EXPECT_EQ(login(server2), "0");
    EXPECT_EQ(login(server1), untrusted);
    ASSERT_EQ(ds_session_use(0), 0);
    // SSL_CERT_FILE still names the second CA here, so this login succeeds only because session 0
    // kept the store from its own setting.
    EXPECT_EQ(login(server1), "0");
    EXPECT_EQ(login(server2), untrusted);
    // Its own next setting reads the trust store anew.
    ASSERT_EQ(ds_set_tls(1, nullptr), 0);
    // The reverse of the check before: the variable has not changed, only ds_set_tls was called
    // again, and now the second CA is trusted.
    EXPECT_EQ(login(server2), "0");

    ::setenv("SSL_CERT_FILE", certs().ca_file.c_str(), 1);
    // Freed while session 0 is in use. Session 0 still trusts the second CA at this point;
    // teardown puts it back to mode 0, and a later ds_set_tls reads the restored file.
    EXPECT_EQ(ds_session_free(second), 0);
    std::remove(ca2_file.c_str());
}

// Head and body of a small POST in one write, so in one record.
TEST_F(Tls, ASmallPostGoesInOneRecord) {
    fake::FakeServer backend;
    backend.push(fake::json(R"({"success":true})"));
    TlsServer server(certs().self_signed, backend.port());
    synods::http::Request rq = request_to(server, &certs().self_signed);
    const std::string body = "api=SYNO.API.Auth&method=login&account=admin";
    rq.method = "POST";
    rq.content_type = "application/x-www-form-urlencoded";
    // The request holds only a pointer and a length, so body has to outlive the call to perform.
    rq.body = body.data();
    rq.body_len = body.size();
    EXPECT_EQ(perform_error(rq), "");
    const std::string sent = backend.last_request().raw;
    EXPECT_EQ(sent.substr(sent.size() - body.size()), body);
    // Had the head been written on its own, the first record would hold the head alone and be
    // shorter than the request by the size of the body.
    EXPECT_EQ(server.first_record_size(), static_cast<int>(sent.size()));
}

// The name a certificate is checked for, and sent as SNI.
TEST(TlsServerName, AddressesAsTheResolverReadsThemAndNamesWithoutTheTrailingDot) {
    // The numeric forms follow the classic address rules: in "127.1" the last part fills the
    // remaining three bytes, a leading 0 means octal (0177 is 127), and 2130706433 is 127 *
    // 16777216 + 1. Five parts make no address, so "1.2.3.4.5" stays a name.
    struct Case {
        const char* host;
        std::string name;
        std::string address;  // dotted or colon form; "" for a name
    } cases[] = {
        {"nas.example.org.", "nas.example.org", ""},
        {"nas.example.org", "nas.example.org", ""},
        {"localhost", "localhost", ""},
        {"127.0.0.1", "", "127.0.0.1"},
        {"127.1", "", "127.0.0.1"},
        {"0x7f.0.0.1", "", "127.0.0.1"},
        {"0177.0.0.01", "", "127.0.0.1"},
        {"2130706433", "", "127.0.0.1"},
        {"::1", "", "::1"},
        {"1.2.3.4.5", "1.2.3.4.5", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.host);
        const synods::http::ServerName got = synods::http::server_name_of(k.host);
        EXPECT_EQ(got.name, k.name);
        // Stays empty when the result is a name, which is what the table expects then. 64 bytes
        // are enough for the longest IPv6 text.
        char text[64] = "";
        if (got.address_len == 4) inet_ntop(AF_INET, got.address, text, sizeof text);
        if (got.address_len == 16) inet_ntop(AF_INET6, got.address, text, sizeof text);
        EXPECT_EQ(text, k.address);
    }
}

// One certificate is self-signed and the other is signed by the test CA. Both are reported without
// being judged, and for the second the value is that of the server's own certificate, not of the
// CA.
TEST_F(Tls, ServerFingerprintIsTheLeafsSha256) {
    fake::FakeServer backend;
    const Certs& c = certs();
    for (const Identity* id : {&c.self_signed, &c.local}) {
        TlsServer server(*id, backend.port());
        const std::string expected = fingerprint(*id);
        ASSERT_EQ(expected.size(), 95u);
        EXPECT_EQ(ds_server_fingerprint("127.0.0.1", server.port()), expected);
        EXPECT_STREQ(ds_last_error(), "");
        // From many threads at once, on the one context.
        std::vector<std::string> seen(4);
        // Each thread writes to its own element, and the vector is not resized while they run, so
        // the references stay valid. The strings are read only after every thread has been joined.
        std::vector<std::thread> threads;
        for (std::string& text : seen)
            threads.emplace_back([&] { text = ds_server_fingerprint("localhost", server.port()); });
        for (std::thread& t : threads) t.join();
        for (const std::string& text : seen) EXPECT_EQ(text, expected);
        // Nothing but the handshake: the backend never hears of it.
        EXPECT_EQ(backend.request_count(), 0u);
    }

    TlsServer stalled(c.self_signed, backend.port());
    stalled.set_behaviour(TlsBehaviour::StallInHandshake);
    // The stalled server never finishes its handshake, so this timeout decides how long the call
    // takes. It goes back to 10 before the next server is tried.
    ASSERT_EQ(ds_set_timeout(1), 0);
    EXPECT_STREQ(ds_server_fingerprint("127.0.0.1", stalled.port()), "");
    EXPECT_EQ(ds_last_error(), "TLS handshake with 127.0.0.1:" + std::to_string(stalled.port()) +
                                   " not complete after 1 seconds");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_TRANSPORT);
    ASSERT_EQ(ds_set_timeout(10), 0);

    TlsServer plain(c.self_signed, backend.port());
    plain.set_behaviour(TlsBehaviour::AnswerPlainHttp);
    EXPECT_STREQ(ds_server_fingerprint("127.0.0.1", plain.port()), "");
    EXPECT_EQ(ds_last_error(), "TLS handshake with 127.0.0.1:" + std::to_string(plain.port()) +
                                   " failed: wrong version number");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_TRANSPORT);
    // The cast gives both list elements one type; a bare nullptr beside a string literal would
    // leave the loop's list without a common type.
    for (const char* host : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_STREQ(ds_server_fingerprint(host, plain.port()), "");
        EXPECT_STREQ(ds_last_error(), "Host cannot be empty");
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    }
}

TEST_F(Tls, InvalidModeOrPinLeavesTheSettingUnchanged) {
    const std::string pin = fingerprint(certs().self_signed);
    // Colons, spaces and letter case do not count.
    std::string loose;
    // Turns "AB:C0" into "ab c0". The cast to unsigned char is needed because tolower is undefined
    // for negative values other than EOF.
    for (char ch : pin) {
        const auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        loose += ch == ':' ? std::string(" ") : std::string(1, lower);
    }
    ASSERT_EQ(ds_set_tls(2, loose.c_str()), 0) << ds_last_error();

    const std::string bad_pin = "Invalid certificate fingerprint (expected 64 hex digits)";
    // A well-formed pin from which the bad ones are made, each with one fault: 63 digits, 65
    // digits, or 64 characters with a non-hex one at the start or at the end.
    const std::string digits(64, 'a');
    struct Case {
        int mode;
        // Tells a null pin from an empty one, which a std::string cannot do.
        bool null_pin;
        std::string pin;
        std::string error;
    } cases[] = {
        {3, true, "", "Invalid TLS mode: 3 (must be 0, 1 or 2)"},
        {-1, false, pin, "Invalid TLS mode: -1 (must be 0, 1 or 2)"},
        {2, true, "", bad_pin},
        {2, false, "", bad_pin},
        {2, false, digits.substr(1), bad_pin},
        {2, false, digits + "a", bad_pin},
        {2, false, "g" + digits.substr(1), bad_pin},
        {2, false, digits.substr(1) + "-", bad_pin},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(ds_set_tls(k.mode, k.null_pin ? nullptr : k.pin.c_str()), -1) << k.error;
        EXPECT_EQ(ds_last_error(), k.error);
        EXPECT_EQ(ds_last_error_kind(), DS_ERR_ARGUMENT);
    }

    // Still pinned to the right certificate.
    fake::FakeServer backend;
    backend.push(fake::json(kLogin));
    TlsServer server(certs().self_signed, backend.port());
    EXPECT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "secret"), 0) << ds_last_error();
    // A login to a self-signed server succeeds only in mode 2 with the right pin, so none of the
    // refused calls changed the mode or the pin.
    EXPECT_EQ(server.handshakes(), 1);
    ds_disconnect();

    // Modes 0 and 1 ignore the pin, whatever it holds.
    EXPECT_EQ(ds_set_tls(1, "not a pin"), 0);
    EXPECT_EQ(ds_set_tls(0, "not a pin"), 0);
}

TEST_F(Tls, PortBelowOneMeans5001WithTls) {
    // A host refused before anything is sent still leaves the port set.
    for (int mode : {0, 1, 2}) {
        ASSERT_EQ(ds_set_tls(mode, fingerprint(certs().local).c_str()), 0);
        // Port 0 asks for the default. The newline gets the host refused, so the test needs
        // nothing listening on the fixed ports 5000 and 5001.
        EXPECT_EQ(ds_connect("bad\nhost", 0, "admin", "secret"), -1);
        EXPECT_EQ(synods::current_session()->port, mode == 0 ? 5000 : 5001);
    }
}

// http_request takes no TLS setting from the session: even in mode 2 it speaks plain HTTP to the
// TLS port, so no handshake completes. The advice to use TLS mode 1 or 2 must not appear either,
// as a caller of this function has no such mode to set.
TEST_F(Tls, HttpFunctionsStayPlain) {
    fake::FakeServer backend;
    TlsServer server(certs().self_signed, backend.port());
    ASSERT_EQ(ds_set_tls(2, fingerprint(certs().self_signed).c_str()), 0);
    http_response response;
    char error[256];
    http_request("GET", "127.0.0.1", server.port(), "/", nullptr, nullptr, nullptr, 0, 5, &response,
                 error, sizeof error);
    http_response_free(&response);
    EXPECT_EQ(server.handshakes(), 0);
    EXPECT_EQ(std::string(error).find("speaks HTTPS"), std::string::npos) << error;
}

// A host logs in, lists and uploads over HTTPS, pinned and verified.
TEST_F(Tls, SessionOverHttps) {
    const std::string torrent_path =
        ::testing::TempDir() + "synods_tls_" + std::to_string(::getpid()) + ".torrent";
    // The smallest useful torrent: a dictionary whose "info" entry is a dictionary with the name
    // "test"; the two closing letters "e" end them both.
    const std::string torrent = "d4:infod4:name4:testee";
    std::ofstream(torrent_path, std::ios::binary) << torrent;
    const Certs& c = certs();
    struct Case {
        const char* name;
        const Identity& identity;
        int mode;
        std::string pin;
    } cases[] = {
        {"pinned, self-signed", c.self_signed, 2, fingerprint(c.self_signed)},
        {"verified", c.local, 1, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake::FakeServer backend;
        // Replies are used up in the order of the calls below: login, task list, upload. The
        // logout then falls to the handler.
        backend.push(fake::json(kLogin));
        backend.push(fake::json(
            R"({"success":true,"data":{"tasks":[{"id":"dbid_1","title":"one","status":"downloading"}]}})"));
        backend.push(fake::json(R"({"success":true})"));
        backend.set_handler([](const fake::Request&) { return fake::json(R"({"success":true})"); });
        TlsServer server(k.identity, backend.port());
        ASSERT_EQ(ds_set_tls(k.mode, k.pin.c_str()), 0);

        ASSERT_EQ(ds_connect("127.0.0.1", server.port(), "admin", "secret"), 0) << ds_last_error();
        EXPECT_NE(backend.last_request().body.find("passwd=secret"), std::string::npos);

        const std::string listing = ds_list_tasks();
        EXPECT_STREQ(ds_last_error(), "");
        EXPECT_NE(listing.find(R"("id":"dbid_1")"), std::string::npos) << listing;
        // Both parts come from the login reply, so the session carried over to a new TLS
        // connection.
        EXPECT_EQ(backend.last_request().header("Cookie"), "id=SID1; did=DID1");

        EXPECT_EQ(ds_add_torrent(torrent_path.c_str(), "video"), 0) << ds_last_error();
        const fake::Request upload = backend.last_request();
        EXPECT_EQ(upload.method, "POST");
        EXPECT_NE(upload.body.find(torrent), std::string::npos);
        // The declared length must match the bytes that arrived after decryption. A missing header
        // makes stoul throw, which fails the test too.
        EXPECT_EQ(upload.body.size(), std::stoul(upload.header("Content-Length")));

        ds_disconnect();
        EXPECT_EQ(backend.request_count(), 4u);  // with the logout
        // One handshake for each of the four requests, as each opens its own connection.
        EXPECT_EQ(server.handshakes(), 4);
    }
    std::remove(torrent_path.c_str());
}

}  // namespace
