// The simulator's request decoding through its routes: its HTTP server runs
// in-process on loopback with a fresh state per input, and each input is one
// request made of the input's texts (separated by NUL bytes): the target, the
// Cookie header and the body; the first byte picks the method and the
// Content-Type. "@SID@" anywhere stands for the id of a live session, so
// that requests reach past the session check. Whatever the request, a
// /webapi/ reply of status 200 is an envelope: an object with a boolean
// "success" and, when true, at most "data" beside it; when false, an
// "error" object with an integer "code".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yyjson.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_target.h"
#include "guarded_server.h"
#include "http_client/reply_parser.h"
#include "serve.h"
#include "sim_state.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr const char* kContentTypes[] = {
    nullptr,
    "application/x-www-form-urlencoded",
    "multipart/form-data; boundary=fuzzboundary",
    "application/json",
};

// libFuzzer's timer (SIGALRM each second with -timeout) and its other signals
// must not land in the server's threads: each thread cpp-httplib starts takes
// the mask of the one that listens.
void block_fuzzer_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&set, signal);
    check(pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0);
}

// The simulator for the whole run; each input gets a state of its own.
struct Simulator {
    synods_sim::Shared shared;
    // As the simulator serves: its bounds on connections, heads and bodies in front.
    const std::unique_ptr<httplib::Server> made = synods_sim::make_guarded_server({});
    httplib::Server& server = *made;
    std::thread thread;
    int port = -1;
    std::string sid;

    Simulator() {
        synods_sim::add_routes(server, shared);
        port = synods_sim::bind_server(server, "127.0.0.1", 0);
        check(port > 0);
        thread = std::thread([this] {
            block_fuzzer_signals();
            server.listen_after_bind();
        });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Simulator() {
        server.stop();
        thread.join();
    }

    void reset() {
        std::lock_guard<std::mutex> lock(shared.mutex);
        synods_sim::Settings settings;
        settings.initial_tasks = 3;
        settings.folders = {"video/tv"};
        const auto now = synods_sim::Clock::now();
        shared.state = synods_sim::make_state(settings, now, 1700000000);
        sid = synods_sim::open_session(shared.state, "admin", now).sid;
    }
};

std::string with_sid(std::string text, const std::string& sid) {
    for (std::size_t at = 0; (at = text.find("@SID@", at)) != std::string::npos;) {
        text.replace(at, 5, sid);
        at += sid.size();
    }
    return text;
}

// Bytes that would end the request line or a header line early go.
std::string one_line(const std::string& text, bool no_space) {
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n' || (no_space && (c == ' ' || c == '\t'))) continue;
        out += c;
    }
    return out;
}

using Deadline = std::chrono::steady_clock::time_point;

// Waits for `events` on fd until the deadline, again after a signal (the timer
// interrupts a waiting call in this thread at any moment; it is no fault of the
// server's).
bool wait_for(int fd, short events, Deadline deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// A connected socket to the simulator. It closes with a reset, so that tens of
// thousands of inputs leave no connection waiting in TIME_WAIT.
int connect_to(int port, Deadline deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    check(fd >= 0);
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        check(errno == EINPROGRESS || errno == EINTR);
        check(wait_for(fd, POLLOUT, deadline));
        int error = 0;
        socklen_t len = sizeof error;
        check(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0);
    }
    return fd;
}

// Sends the request and reads the reply to the end of its framing (the server
// keeps the connection open after a reply it need not end it with), all
// within 5 s.
bool exchange(int port, const std::string& request, synods::http::ReplyReader& reader) {
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const int fd = connect_to(port, deadline);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR) ||
                   !wait_for(fd, POLLOUT, deadline)) {
            break;  // the server may answer before it read everything
        }
    }
    using Progress = synods::http::ReplyReader::Progress;
    Progress p = Progress::More;
    while (p == Progress::More) {
        char* at = reader.buffer().tail(65536);
        check(at != nullptr);
        const ssize_t n = ::recv(fd, at, 65536, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (wait_for(fd, POLLIN, deadline)) continue;
        } else if (n > 0) {
            reader.buffer().commit(static_cast<std::size_t>(n));
            reader.count(static_cast<std::size_t>(n));
        }
        p = reader.advance(n <= 0);
    }
    ::close(fd);
    return p == Progress::Done;
}

struct DocFree {
    void operator()(yyjson_doc* d) const { yyjson_doc_free(d); }
};

void check_envelope(const std::string& body) {
    std::unique_ptr<yyjson_doc, DocFree> doc(yyjson_read(body.data(), body.size(), 0));
    check(doc != nullptr);
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    check(yyjson_is_obj(root));
    yyjson_val* success = yyjson_obj_get(root, "success");
    check(yyjson_is_bool(success));
    if (yyjson_get_bool(success)) {
        const std::size_t members = yyjson_obj_size(root);
        check(members == 1 || (members == 2 && yyjson_obj_get(root, "data") != nullptr));
        return;
    }
    yyjson_val* code = yyjson_obj_get(yyjson_obj_get(root, "error"), "code");
    check(yyjson_is_int(code) && yyjson_get_sint(code) > 0);
}

std::vector<std::string> texts_of(const char* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0' && out.size() < 3) {
            out.emplace_back();
        } else {
            out.back() += data[i];
        }
    }
    out.resize(3);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static Simulator sim;
    sim.reset();
    const bool post = data[0] & 1;
    const char* content_type = kContentTypes[(data[0] >> 1) % 4];
    auto texts = texts_of(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string target = one_line(with_sid(texts[0], sim.sid), true);
    if (target.empty() || target[0] != '/') target = "/webapi/" + target;
    const std::string cookie = one_line(with_sid(texts[1], sim.sid), false);
    const std::string body = with_sid(texts[2], sim.sid);

    std::string request = std::string(post ? "POST " : "GET ") + target + " HTTP/1.1\r\n" +
                          "Host: 127.0.0.1\r\nConnection: close\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    if (content_type) request += std::string("Content-Type: ") + content_type + "\r\n";
    // A GET carries no body, as no client of the NAS sends one.
    if (post) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    if (post) request += body;

    synods::http::ReplyReader reader(0);
    check(exchange(sim.port, request, reader));
    if (reader.head().status == 200 && target.compare(0, 8, "/webapi/") == 0) {
        const auto& received = reader.buffer();
        check_envelope(received.data() ? std::string(received.data(), received.size())
                                       : std::string());
    }
    return 0;
}
