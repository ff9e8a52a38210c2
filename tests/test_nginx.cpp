// Against a real nginx (what the NAS runs in front of DSM), started here on a
// free loopback port with a configuration, prefix and self-signed
// certificate of its own; skipped when nginx is not installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "http_client/transport.h"
#include "synods.h"

namespace {

namespace fs = std::filesystem;

// Looks in fixed places instead of the PATH. An empty result means that no executable was found,
// which SetUp turns into a skip.
std::string find_nginx() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return "";
}

// A port on 127.0.0.1 that nothing listens on just now.
int free_port() {
    // The port in the address stays 0, so bind lets the kernel choose a free one and getsockname
    // reads it back. The socket is closed again so that nginx can bind the same port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Opens a plain TCP connection and drops it. True means that something listens on the port, not
// that a TLS handshake would succeed.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Every DSM path answers as a login would, and says whether the TLS
// session was resumed ("r") or new (".").
constexpr const char kConfig[] = R"(daemon off;
master_process off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {prefix}/cert.pem;
        ssl_certificate_key {prefix}/key.pem;
        location /webapi/ {
            default_type application/json;
            return 200 '{"success":true,"data":{"sid":"NGINX1","reused":"$ssl_session_reused"}}';
        }
    }
}
)";

std::string filled(std::string text, const std::string& mark, const std::string& value) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), value);
    return text;
}

class Nginx : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string nginx = find_nginx();
        // Skipping leaves SetUp at once and the test body is not run, but TearDown still is. It
        // then finds pid_ at -1 and prefix_ empty.
        if (nginx.empty())
            GTEST_SKIP() << "nginx is not installed; the real-server test is skipped";
        // The process id keeps test programs running side by side out of each other's directory;
        // remove_all clears what an earlier process with the same id left.
        prefix_ = fs::path(::testing::TempDir()) / ("synods_nginx_" + std::to_string(::getpid()));
        fs::remove_all(prefix_);
        fs::create_directories(prefix_);
        const std::string p = prefix_.string();
        const std::string make_cert =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
            "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            p + "/key.pem' -out '" + p + "/cert.pem' >/dev/null 2>&1";
        ASSERT_EQ(std::system(make_cert.c_str()), 0) << "openssl could not make a certificate";
        port_ = free_port();
        // The stream is a temporary that closes at the end of this statement, so the configuration
        // is fully on disk before nginx is started.
        std::ofstream(prefix_ / "nginx.conf")
            << filled(filled(kConfig, "{prefix}", p), "{port}", std::to_string(port_));
        // The configuration turns off both the daemon and the master process, so this child is the
        // server itself and TearDown can stop it and wait for it by this id.
        pid_ = ::fork();
        // The child either becomes nginx or leaves through _exit, which skips the exit handlers
        // and buffered output it inherited from the test program.
        if (pid_ == 0) {
            const std::string conf = p + "/nginx.conf";
            const std::string log = p + "/error.log";
            ::execl(nginx.c_str(), "nginx", "-p", p.c_str(), "-c", conf.c_str(), "-e", log.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid_, 0);
        // Polls every 10 ms, for about 5 seconds at most, until nginx listens.
        for (int i = 0; i < 500 && !accepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(accepts(port_)) << "nginx did not start; see " << p << "/error.log";
    }
    void TearDown() override {
        // Disconnects while the server still runs, since a live session sends a logout, and only
        // then sets TLS back to mode 0 for later tests.
        ds_disconnect();
        ds_set_tls(0, nullptr);
        // The guard matters: kill with -1 would signal every process this user may signal. Waiting
        // for the exit comes before the directory is removed, as nginx writes there.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!prefix_.empty()) fs::remove_all(prefix_);
    }

    fs::path prefix_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// nginx answers plain HTTP on a TLS port with an error page. The login must turn that into a
// transport error that names the remedy, not into a complaint about bad JSON.
TEST_F(Nginx, APlainSessionAtItsHttpsPortIsToldSo) {
    EXPECT_EQ(ds_connect("127.0.0.1", port_, "admin", "secret"), -1);
    EXPECT_EQ(ds_last_error(), "HTTP connect failed: Server at 127.0.0.1:" + std::to_string(port_) +
                                   " speaks HTTPS; use TLS mode 1 or 2");
    EXPECT_EQ(ds_last_error_kind(), DS_ERR_TRANSPORT);
    EXPECT_EQ(ds_is_connected(), 0);
}

TEST_F(Nginx, APinnedSessionLogsInAndNewConnectionsResume) {
    const std::string pin = ds_server_fingerprint("127.0.0.1", port_);
    // 32 bytes as two hex digits each, with 31 separators between them, make 95 characters.
    ASSERT_EQ(pin.size(), 95u) << ds_last_error();
    ASSERT_EQ(ds_set_tls(2, pin.c_str()), 0);
    ASSERT_EQ(ds_connect("127.0.0.1", port_, "admin", "secret"), 0) << ds_last_error();

    // Goes to the transport directly, because the test needs the reply body, where nginx reports
    // on resumption.
    synods::http::Request rq;
    rq.host = "127.0.0.1";
    rq.port = port_;
    rq.path = "/webapi/query.cgi";
    rq.tls = synods::http::TlsMode::Pinned;
    // Each byte takes three characters with its separator, so byte 31 is read from offset 93.
    for (int i = 0; i < 32; ++i)
        rq.pin[i] = static_cast<std::uint8_t>(std::stoi(pin.substr(i * 3, 2), nullptr, 16));
    // The owner keeps this request's TLS sessions apart from those of the login above; the first
    // connection below is expected to be new.
    rq.owner = 4242;
    rq.epoch = 1;
    std::string reused;
    for (int i = 0; i < 3; ++i) {
        synods::http::Reply reply;
        synods::http::Failure failure;
        ASSERT_TRUE(synods::http::perform(rq, reply, failure)) << failure.message;
        const std::string body(reply.body.data(), reply.body.size());
        const std::size_t at = body.find(R"("reused":")");
        ASSERT_NE(at, std::string::npos) << body;
        // The searched text is 10 characters long, so this picks the mark right after it.
        reused += body[at + 10];
    }
    // One full handshake, then two resumed ones.
    EXPECT_EQ(reused, ".rr");
    synods::http::forget_tls_sessions(4242);
}

}  // namespace
