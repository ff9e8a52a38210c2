// The simulator over HTTPS, spoken to by a small OpenSSL client: pinned to the printed
// fingerprint, or verifying the certificate that --cert-out wrote.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/sim_process.h"
#include "tls_cert.h"

namespace {

using support::SimProcess;

// The space has to travel as %20 in kLogin, so a login that succeeds also shows that the server
// decoded the query. kLogin spells the password out by itself: change the two together.
const std::string kPassword = "tls secret";
// "Connection: close" makes the server end the connection after its reply, and that end is what
// stops the read loop in exchange().
const std::string kLogin =
    "GET /webapi/entry.cgi?api=SYNO.API.Auth&version=3&method=login&account=admin&passwd=tls%20"
    "secret HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Filled in stages by exchange(). A failed connection or handshake sets the error and leaves the
// fingerprint and reply empty.
struct Exchange {
    bool handshake = false;
    std::string error;        // OpenSSL's reason when the handshake failed
    std::string fingerprint;  // of the certificate the server showed
    std::string reply;        // the whole reply, as received
};

// The certificate is verified only when ca_file is set; the name alone cannot fail a handshake.
// The tests pass {} to pin by fingerprint instead.
struct Trust {
    std::string ca_file;  // empty: accept any certificate (the fingerprint is checked after)
    std::string name;     // DNS name or IP address the certificate must hold
};

// One request over TLS on a new connection to 127.0.0.1, read until the server closes.
Exchange exchange(int port, const Trust& trust) {
    Exchange out;
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    // An OpenSSL client completes the handshake with any certificate unless SSL_VERIFY_PEER is
    // set. A file that holds no certificate, such as /dev/null, leaves nothing to trust while
    // verification is on, so the handshake has to fail.
    if (!trust.ca_file.empty()) {
        SSL_CTX_load_verify_locations(context.get(), trust.ca_file.c_str(), nullptr);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    }
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (!trust.name.empty() && X509_VERIFY_PARAM_set1_ip_asc(param, trust.name.c_str()) != 1) {
        SSL_set1_host(ssl.get(), trust.name.c_str());
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{10, 0};  // bounds every read and write
    // The timeout holds for one call at a time, not for the exchange as a whole.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        out.error = "cannot connect";
        close(fd);
        return out;
    }
    // The SSL object does not take the descriptor over: SSL_free leaves it open, hence the
    // close(fd) on every path out.
    SSL_set_fd(ssl.get(), fd);
    // ERR_get_error below takes the oldest entry of the thread's error queue. Without clearing it,
    // a leftover of an earlier call would be reported as the reason for this handshake.
    ERR_clear_error();
    out.handshake = SSL_connect(ssl.get()) == 1;
    if (!out.handshake) {
        char reason[256] = "";
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        out.error = reason;
        close(fd);
        return out;
    }
    // The "get1" form returns a reference of its own, so the unique_ptr has to free it.
    const std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl.get()),
                                                           &X509_free);
    if (cert) out.fingerprint = synods_sim::fingerprint(cert.get());
    SSL_write(ssl.get(), kLogin.data(), static_cast<int>(kLogin.size()));
    char buffer[4096];
    int got = 0;
    // A close, an error and a timeout all end the loop alike. What arrived until then stays in the
    // reply, and the caller judges it by its content.
    while ((got = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0) {
        out.reply.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return out;
}

// Failures come back as text in parentheses, which can't equal a fingerprint of hex digits and
// colons, so a failed comparison prints its cause.
std::string fingerprint_of_file(const std::string& path) {
    const std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"),
                                                             &std::fclose);
    if (!file) return "(no file)";
    const std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    return cert ? synods_sim::fingerprint(cert.get()) : "(no certificate)";
}

// rfind with position 0 tests for a prefix. The status alone proves nothing, since the API reports
// its own errors with status 200 too; the body has to say success.
bool logged_in(const Exchange& exchange) {
    return exchange.reply.rfind("HTTP/1.1 200 ", 0) == 0 &&
           exchange.reply.find("\"success\":true") != std::string::npos;
}

// Uses EXPECT because a function that returns a value can't use ASSERT. The caller must check the
// pointer before it goes on.
std::unique_ptr<SimProcess> start(const std::vector<std::string>& args) {
    std::string problem;
    auto sim = SimProcess::launch(SYNODS_SIM_PATH, args, kPassword, &problem);
    EXPECT_TRUE(sim) << problem;
    return sim;
}

TEST(SimTls, ServesHttpsWithTheFingerprintItPrintsAndTheCertificateItWrites) {
    const std::string cert_file = ::testing::TempDir() + "sim-tls-cert.pem";
    // A file left by an earlier run could hide that this one wrote none.
    std::remove(cert_file.c_str());
    const auto sim = start({"--tls", "--cert-out", cert_file});
    ASSERT_TRUE(sim);
    const std::string& printed = sim->fingerprint();
    // 32 pairs of hex digits and the 31 colons between them: 64 + 31 = 95.
    ASSERT_EQ(printed.size(), 95u) << printed;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const char c = printed[i];
        // In "AB:CD:" the colons stand at 2 and 5, so at each index with remainder 2. The last
        // index, 94, has remainder 1: the text ends in a digit.
        const bool ok = i % 3 == 2 ? c == ':' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        EXPECT_TRUE(ok) << printed;
    }
    EXPECT_EQ(fingerprint_of_file(cert_file), printed);

    const Exchange pinned = exchange(sim->port(), {});
    ASSERT_TRUE(pinned.handshake) << pinned.error;
    EXPECT_EQ(pinned.fingerprint, printed);
    EXPECT_TRUE(logged_in(pinned)) << pinned.reply;

    const struct {
        std::string name;
        bool trusted;
    } names[] = {{"127.0.0.1", true},
                 {"localhost", true},
                 {"::1", true},
                 {"example.com", false},
                 {"127.0.0.2", false}};
    for (const auto& c : names) {
        const Exchange verified = exchange(sim->port(), {cert_file, c.name});
        EXPECT_EQ(verified.handshake, c.trusted) << c.name << ": " << verified.error;
        if (c.trusted) {
            EXPECT_TRUE(logged_in(verified)) << c.name;
        }
    }
    // Without the certificate there is nothing to trust it by.
    EXPECT_FALSE(exchange(sim->port(), {"/dev/null", "127.0.0.1"}).handshake);
    // Plain HTTP gets no HTTP reply.
    httplib::Client plain("127.0.0.1", sim->port());
    // Keeps a server that waits for the rest of a TLS handshake from holding up the test. A
    // timeout counts as no reply.
    plain.set_read_timeout(10, 0);
    EXPECT_FALSE(plain.Get("/webapi/entry.cgi"));
    EXPECT_EQ(sim->stop(), 0);
}

TEST(SimTls, EachStartMakesANewCertificate) {
    const auto first = start({"--tls"});
    const auto second = start({"--tls"});
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->fingerprint(), second->fingerprint());
    // Plain runs print no fingerprint.
    const auto plain = start({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->fingerprint(), "");
}

// The certificate is made in the test itself, so the expected fingerprint is known without asking
// the simulator.
TEST(SimTls, ServesAGivenCertificate) {
    std::string problem;
    const auto made = synods_sim::make_certificate(&problem);
    ASSERT_TRUE(made) << problem;
    const std::string cert_file = ::testing::TempDir() + "sim-given-cert.pem";
    const std::string key_file = ::testing::TempDir() + "sim-given-key.pem";
    ASSERT_TRUE(synods_sim::write_certificate(made->cert.get(), cert_file, &problem)) << problem;
    {
        // The enclosing block closes the file, and so flushes the key to disk, before the
        // simulator is launched to read it.
        const std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(key_file.c_str(), "w"),
                                                                 &std::fclose);
        ASSERT_TRUE(file);
        // Without a cipher the key is written unencrypted, so no passphrase is needed to load it.
        ASSERT_EQ(PEM_write_PrivateKey(file.get(), made->key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr),
                  1);
    }
    const auto sim = start({"--tls", "--cert", cert_file, "--key", key_file});
    ASSERT_TRUE(sim);
    const std::string expected = synods_sim::fingerprint(made->cert.get());
    EXPECT_EQ(sim->fingerprint(), expected);
    const Exchange verified = exchange(sim->port(), {cert_file, "localhost"});
    ASSERT_TRUE(verified.handshake) << verified.error;
    EXPECT_EQ(verified.fingerprint, expected);
    EXPECT_TRUE(logged_in(verified));

    // A key of another certificate, missing files, and the options without --tls are refused.
    const std::string other_cert = ::testing::TempDir() + "sim-other-cert.pem";
    const auto other = synods_sim::make_certificate(&problem);
    ASSERT_TRUE(other && synods_sim::write_certificate(other->cert.get(), other_cert, &problem));
    // key_file belongs to the first certificate, so the first case pairs it with the wrong one.
    // The third lacks the key, and the last can't write into a directory that does not exist.
    const std::vector<std::string> refused[] = {
        {"--tls", "--cert", other_cert, "--key", key_file},
        {"--tls", "--cert", "/nonexistent/cert.pem", "--key", key_file},
        {"--tls", "--cert", cert_file},
        {"--cert", cert_file, "--key", key_file},
        {"--cert-out", other_cert},
        {"--tls", "--cert-out", "/nonexistent/dir/cert.pem"},
    };
    for (const auto& args : refused) {
        std::string diagnostics;
        EXPECT_EQ(SimProcess::run_to_exit(SYNODS_SIM_PATH, args, kPassword, &diagnostics), 2)
            << args.size() << " arguments, " << diagnostics;
        EXPECT_FALSE(diagnostics.empty());
    }
}

TEST(SimIpv6, ListensOnTheIpv6Loopback) {
    std::string problem;
    const auto sim = SimProcess::launch(SYNODS_SIM_PATH, {"--bind", "::1"}, kPassword, &problem);
    // A machine without ::1 can't run this test, so a failed launch skips it and gives the reason.
    if (!sim) GTEST_SKIP() << "no IPv6 loopback here: " << problem;
    EXPECT_EQ(sim->address(), "::1");
    httplib::Client client("::1", sim->port());
    const auto result = client.Get(
        "/webapi/entry.cgi?api=SYNO.API.Auth&version=3&method=login&account=admin&passwd=tls%20"
        "secret");
    ASSERT_TRUE(result);
    EXPECT_NE(result->body.find("\"success\":true"), std::string::npos) << result->body;
}

}  // namespace
