// synods exporter as a separate program against the simulator: its metrics against the
// simulator's state, promtool's check, a real Prometheus scraping it, its pages, a failing
// NAS, and its bounds as a server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <synods.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yyjson.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "fake_nas.h"
#include "process.h"
#include "support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
// The simulator, the exporter and the library's own login in listing() all get this one value;
// they have to agree for a login to succeed.
constexpr const char* kPassword = "exporter s3cret";
// Used both to make the tasks and as the expected count, in the listing and in Prometheus's sum.
constexpr int kTasks = 12;

// A status of 0 means that no HTTP reply came; body then holds the error text, so a failed check
// can print it.
struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
};

// Makes one request without credentials or a body. The response starts zeroed and is freed on both
// paths, after its parts have been copied into the Reply.
Reply get(int port, const std::string& path, const char* method = "GET") {
    http_response response{};
    char error[512] = "";
    Reply reply;
    if (http_request(method, "127.0.0.1", port, path.c_str(), nullptr, nullptr, nullptr, 0, 30,
                     &response, error, sizeof error) == 0) {
        // The body is copied by its length, not up to a null byte; missing headers become an empty
        // string.
        reply = {response.status_code, response.headers ? response.headers : "",
                 std::string(response.body ? response.body : "", response.body_len)};
    } else {
        reply.body = error;
    }
    http_response_free(&response);
    return reply;
}

// The value of the one sample of `series` (its name and labels, as written), or NaN.
double sample(const std::string& metrics, const std::string& series) {
    // The space ends the series name, so a longer name with the same beginning does not match. For
    // the line synods_up{nas="good"} 1 the rest after the space is 1, which becomes 1.0.
    const std::string start = series + " ";
    for (std::size_t at = 0; at < metrics.size();) {
        const std::size_t end = metrics.find('\n', at);
        // On a last line without a line end, end is npos and substr stops at the end of the text.
        const std::string line = metrics.substr(at, end - at);
        if (line.rfind(start, 0) == 0) return std::stod(line.substr(start.size()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // NaN compares false with every number, so a missing series fails both an equality check and a
    // check for >= 0; it cannot pass for a sample of 0.
    return std::nan("");
}

// A connection to 127.0.0.1:port, or -1.
int connect_to(int port) {
    // Close-on-exec keeps the socket out of programs started later; a copy held there would keep
    // the connection open after it is closed here.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What comes on `fd` until the peer closes or `seconds` pass.
std::string read_all(int fd, double seconds) {
    std::string out;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // At least 1 ms: with 0.4 ms left the cast gives 0, which would spin, and a negative
        // timeout would make poll wait without end. A timeout or an interrupted poll goes back to
        // the check of the deadline.
        if (poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero is the peer's close, a negative value an error; either way what came before is
        // returned.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// read_all returns alike on a close and on a timeout, so a second look tells them apart: at end of
// stream the socket stays readable and recv gives 0, while on an open, silent connection poll
// gives 0. Whatever the peer sent before is discarded.
bool closed_by_peer(int fd, double seconds) {
    read_all(fd, seconds);
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, 0) == 1 && recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Binds port 0, lets the kernel choose, reads the choice back and closes the socket. The port
// serves as an address where nothing listens, and as one to hand to a program that must be told
// its port beforehand.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// Gives each test its own simulator and temporary directory. The exporter is not started in SetUp
// because its arguments and environment differ between tests: a test calls start(), checks that
// the port is not 0 and then scrapes it. A test may start several exporters in turn, each on a
// port of its own, all reading the same simulator.
class Exporter : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/synods-exporter-test-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::string problem;
        // The fixed seed gives the same tasks on each run. The huge tick keeps the clock from
        // moving during a test, so a listing read after a scrape can be compared with it number by
        // number.
        sim_ = support::SimProcess::launch(
            SYNODS_SIM, {"--tasks", std::to_string(kTasks), "--seed", "5", "--tick-ms", "1e9"},
            kPassword, &problem);
        ASSERT_TRUE(sim_) << problem;
    }
    void TearDown() override {
        // The exporter is let go before the directory that holds its config file is removed.
        exporter_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The settings for a single NAS without a config file; the exporter then labels its series
    // with host:port instead of a profile name.
    std::vector<std::string> env() const {
        return {"SYNODS_HOST=127.0.0.1", "SYNODS_PORT=" + std::to_string(sim_->port()),
                "SYNODS_USER=admin", std::string("SYNODS_PASSWORD=") + kPassword};
    }

    // Starts the exporter on a free port with `args`; its port.
    int start(std::vector<std::string> args, const std::vector<std::string>& vars) {
        // The exporter is told port 0, so the port it really got is known only from the line it
        // prints.
        args.insert(args.begin(), {SYNODS_CLI, "exporter", "--listen", "127.0.0.1:0"});
        exporter_ = cli_test::Live::start(args, vars, {});
        // Zero stands for an exporter that did not come up; callers assert on it before they use
        // the port.
        if (!exporter_->expect("listening on http://127\\.0\\.0\\.1:[0-9]+/metrics")) return 0;
        std::smatch match;
        const std::string& out = exporter_->output();
        std::regex_search(out, match, std::regex("127\\.0\\.0\\.1:([0-9]+)/metrics"));
        port_ = std::stoi(match[1]);
        return port_;
    }
    int start() { return start({}, env()); }

    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary and closes at the end of the statement, so the content is
        // written out before the path is handed to another program.
        std::ofstream(path) << content;
        return path;
    }

    // The simulator's tasks as the library lists them.
    std::string listing() {
        // This is a login of the test's own, apart from the exporter's, so the expected values do
        // not pass through the code under test.
        EXPECT_EQ(ds_connect("127.0.0.1", sim_->port(), "admin", kPassword), 0) << ds_last_error();
        // The text is copied into a string before the session it came from is closed.
        std::string text = ds_list_tasks();
        ds_disconnect();
        return text;
    }

    std::unique_ptr<support::SimProcess> sim_;
    std::unique_ptr<cli_test::Live> exporter_;
    std::string dir_;
    int port_ = 0;
};

TEST_F(Exporter, MetricsAreTheSimulatorsState) {
    const int port = start();
    ASSERT_GT(port, 0) << exporter_->output();
    const Reply reply = get(port, "/metrics");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.headers.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos);
    const std::string& m = reply.body;
    const std::string nas = "nas=\"127.0.0.1:" + std::to_string(sim_->port()) + "\"";
    EXPECT_EQ(sample(m, "synods_up{" + nas + "}"), 1);

    const std::string text = listing();
    // The document owns the values below; tasks and task are valid only while doc lives.
    std::unique_ptr<yyjson_doc, decltype(&yyjson_doc_free)> doc(
        yyjson_read(text.data(), text.size(), 0), yyjson_doc_free);
    yyjson_val* tasks = yyjson_doc_get_root(doc.get());
    ASSERT_EQ(yyjson_arr_size(tasks), std::size_t(kTasks));
    std::map<std::string, int> counts;
    // Each status starts at zero, so the exporter has to write a sample of 0 for a status without
    // tasks; leaving it out gives NaN and fails.
    for (const char* word :
         {"waiting", "downloading", "paused", "finishing", "finished", "hash_checking", "seeding",
          "filehosting_waiting", "extracting", "error"}) {
        counts[word] = 0;
    }
    yyjson_arr_iter iter = yyjson_arr_iter_with(tasks);
    while (yyjson_val* task = yyjson_arr_iter_next(&iter)) {
        ++counts[yyjson_get_str(yyjson_obj_get(task, "status"))];
    }
    for (const auto& [status, count] : counts) {
        EXPECT_EQ(sample(m, "synods_tasks{" + nas + ",status=\"" + status + "\"}"), count)
            << status;
    }

    // One task's series, member by member from its record (time is stopped in the simulator).
    yyjson_val* task = yyjson_arr_get(tasks, 1);
    // yyjson_get_num turns integers and reals alike into a double, so one comparison serves byte
    // counts and ratios.
    const auto member = [&](const char* key) { return yyjson_get_num(yyjson_obj_get(task, key)); };
    const auto text_of = [&](const char* key) {
        return std::string(yyjson_get_str(yyjson_obj_get(task, key)));
    };
    const std::string id = nas + ",id=\"" + text_of("id") + "\"";
    // The information is in the labels and the value is just 1. The label order is part of the
    // text searched for, so a change of order in the exporter fails here.
    EXPECT_EQ(sample(m, "synods_task_info{" + id + ",title=\"" + text_of("title") + "\",status=\"" +
                            text_of("status") + "\",type=\"" + text_of("type") + "\"}"),
              1);
    const std::pair<const char*, const char*> series[] = {
        {"synods_task_size_bytes", "size_total"},
        {"synods_task_downloaded_bytes", "size_downloaded"},
        {"synods_task_uploaded_bytes", "size_uploaded"},
        {"synods_task_download_speed_bytes", "speed_download"},
        {"synods_task_upload_speed_bytes", "speed_upload"},
        {"synods_task_progress_ratio", "progress"},
        {"synods_task_seed_ratio", "seed_ratio"},
        {"synods_task_connected_peers", "connected_peers"}};
    for (const auto& [name, key] : series) {
        EXPECT_DOUBLE_EQ(sample(m, std::string(name) + "{" + id + "}"), member(key)) << name;
    }
    for (const char* family : {"synods_up", "synods_scrape_duration_seconds", "synods_tasks",
                               "synods_download_speed_bytes", "synods_upload_speed_bytes"}) {
        // The space before gauge ends the family name: synods_tasks cannot be satisfied by the
        // line of a longer name.
        EXPECT_NE(m.find(std::string("# TYPE ") + family + " gauge\n"), std::string::npos);
        EXPECT_NE(m.find(std::string("# HELP ") + family + " "), std::string::npos);
    }

    // promtool is optional: the shell looks for it on the PATH, and without it the test still
    // passes on the checks above.
    if (system("command -v promtool >/dev/null 2>&1") == 0) {
        const std::string path = file("metrics.txt", m);
        EXPECT_EQ(system(("promtool check metrics < " + path).c_str()), 0);
    } else {
        std::cout << "promtool not installed: its check is skipped\n";
    }

    // --no-task-metrics: the NAS's series only.
    exporter_.reset();
    // A second exporter on the same simulator has a new port; the first one's is no longer served.
    const int lean = start({"--no-task-metrics"}, env());
    const std::string without = get(lean, "/metrics").body;
    // The underscore at the end matters: synods_tasks, the count per status, stays and must not
    // match.
    EXPECT_EQ(without.find("synods_task_"), std::string::npos);
    EXPECT_EQ(sample(without, "synods_up{" + nas + "}"), 1);
}

TEST_F(Exporter, PagesAndMethods) {
    const int port = start();
    ASSERT_GT(port, 0);
    const Reply page = get(port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.body.find("<a href=\"/metrics\">"), std::string::npos);
    // The query is ignored in choosing the page, but a trailing slash makes another path. The
    // method is judged before the path: DELETE on the unknown /x gives 405, not 404.
    const struct {
        const char* method;
        const char* path;
        int status;
    } cases[] = {{"GET", "/metrics?x=1", 200}, {"GET", "/nothing", 404}, {"GET", "/metrics/", 404},
                 {"POST", "/metrics", 405},    {"PUT", "/", 405},        {"DELETE", "/x", 405}};
    for (const auto& c : cases) {
        EXPECT_EQ(get(port, c.path, c.method).status, c.status) << c.method << " " << c.path;
    }
    // HEAD: the head of a GET, no body.
    const int fd = connect_to(port);
    // Written by hand on a raw socket, so that bytes after the head would be seen.
    const std::string head = "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, head.data(), head.size(), 0);
    const std::string answer = read_all(fd, 10);
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    // Four characters are skipped for the blank line that ends the head; nothing may follow it.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "");
    EXPECT_NE(answer.find("Content-Length: "), std::string::npos);
}

TEST_F(Exporter, AFailingNasIsDownAndTheOthersStillCount) {
    // The user stands before the sections and serves both profiles. Nothing listens on the port of
    // gone, so its connection is refused at once rather than timing out.
    const std::string config = file(
        "config", "user = admin\n[good]\nhost = 127.0.0.1\nport = " + std::to_string(sim_->port()) +
                      "\n[gone]\nhost = 127.0.0.1\nport = " + std::to_string(free_port()) + "\n");
    const int port = start({"--config", config, "--profile", "good", "--profile", "gone", "-v"},
                           {std::string("SYNODS_PASSWORD=") + kPassword});
    ASSERT_GT(port, 0) << exporter_->output();
    const Reply reply = get(port, "/metrics");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(sample(reply.body, "synods_up{nas=\"good\"}"), 1);
    EXPECT_EQ(sample(reply.body, "synods_up{nas=\"gone\"}"), 0);
    // A failed query still reports its duration; a missing sample would be NaN and fail the
    // comparison.
    EXPECT_GE(sample(reply.body, "synods_scrape_duration_seconds{nas=\"gone\"}"), 0);
    // A NAS that is down has no task counts at all, since zeros would read as an empty task list.
    EXPECT_EQ(reply.body.find("synods_tasks{nas=\"gone\""), std::string::npos);
    EXPECT_EQ(sample(reply.body, "synods_tasks{nas=\"good\",status=\"error\"}") >= 0, true);
    // The scrape shows only a 0, so the reason has to appear in the exporter's own output, under
    // the profile's name.
    EXPECT_TRUE(exporter_->expect("synods exporter: gone: .*refused", 5)) << exporter_->output();
    // The simulator gone too: both down, still 200.
    sim_->stop();
    const Reply later = get(port, "/metrics");
    // The status speaks for the exporter, not for the NASes: an outage is a sample, not an HTTP
    // error.
    EXPECT_EQ(later.status, 200);
    EXPECT_EQ(sample(later.body, "synods_up{nas=\"good\"}"), 0);
}

TEST_F(Exporter, EndsWithStatusZeroOnSigintAndSigterm) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const int port = start();
        ASSERT_GT(port, 0);
        // A scrape first, so that the signal meets an exporter that has already queried the NAS
        // and not one still starting.
        EXPECT_EQ(get(port, "/metrics").status, 200);
        exporter_->signal(signal_number);
        EXPECT_EQ(exporter_->wait(15), 0) << signal_number;
        exporter_.reset();
    }
}

TEST_F(Exporter, BoundedAsAServer) {
    const int port = start();
    ASSERT_GT(port, 0);

    // A head over 8 KiB: 431, and closed.
    int fd = connect_to(port);
    // The filler alone is 9000 bytes, over the limit of 8192, whatever the other lines add.
    const std::string big =
        "GET /metrics HTTP/1.1\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n";
    // The exporter may close before it has taken everything; without MSG_NOSIGNAL the write would
    // then end the test program with SIGPIPE.
    send(fd, big.data(), big.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_all(fd, 10).rfind("HTTP/1.1 431 ", 0), 0u);
    close(fd);

    // No request read beyond its head: a body announced and never sent does not hold it up.
    fd = connect_to(port);
    const std::string post = "POST /metrics HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
    send(fd, post.data(), post.size(), 0);
    const auto asked = Clock::now();
    EXPECT_EQ(read_all(fd, 5).rfind("HTTP/1.1 405 ", 0), 0u);
    // Well under the 10 second limit for a connection, so an answer given only when that limit
    // runs out would fail.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
    close(fd);

    // 64 connections at once: of 65, exactly one is turned away (whichever the exporter
    // accepted last), and a new one is served once another ends. The 64 also show the time
    // limit: one sends nothing, one sends its head a byte a second, and both are closed 10
    // seconds after they came.
    const auto opened = Clock::now();
    // Nothing is sent on these connections, so anything readable on one of them is the exporter
    // turning it away.
    std::vector<int> held;
    for (int i = 0; i < 65; ++i) held.push_back(connect_to(port));
    std::vector<std::size_t> answered;
    std::string turned_away;
    // Polls all 65 in steps of 100 ms until one is readable, for at most 5 seconds.
    for (const auto until = Clock::now() + std::chrono::seconds(5);
         answered.empty() && Clock::now() < until;) {
        std::vector<pollfd> fds;
        for (const int each : held) fds.push_back({each, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0) answered.push_back(i);
        }
    }
    ASSERT_FALSE(answered.empty()) << "no connection was turned away";
    // None other follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (std::size_t i = 0; i < held.size(); ++i) {
        pollfd p{held[i], POLLIN, 0};
        // The one already found is skipped, because its unread answer keeps it readable and it
        // would count twice.
        if (i != answered.front() && poll(&p, 1, 0) == 1) answered.push_back(i);
    }
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(read_all(held[answered[0]], 5).rfind("HTTP/1.1 503 ", 0), 0u);
    close(held[answered[0]]);
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(answered[0]));
    // The refused connection never held a place, so one of the 64 served ones has to end to make
    // room: 63 remain, and the request below is the 64th.
    close(held.back());
    held.pop_back();
    // Gives the exporter time to notice the close and free the place.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(get(port, "/").status, 200);

    // The descriptor is copied into the thread, which therefore does not touch the vector. The 23
    // bytes would take 23 seconds, and the blank line that ends a head never comes, so only the
    // time limit can end this connection.
    std::thread drip([fd = held[1]] {
        const std::string head = "GET /metrics HTTP/1.1\r\n";
        for (std::size_t i = 0; i < head.size(); ++i) {
            // Sending fails once the exporter has closed the connection, and that is how the
            // thread ends early.
            if (send(fd, &head[i], 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    EXPECT_TRUE(closed_by_peer(held[0], 13));
    const double waited = std::chrono::duration<double>(Clock::now() - opened).count();
    // Timed from before the first connect, with room around the 10 seconds for the connects and
    // for the exporter's own checks.
    EXPECT_GT(waited, 9.5);
    EXPECT_LT(waited, 12.5);
    // It was opened together with held[0], so its limit is due at about the same time: bytes that
    // keep coming do not extend it.
    EXPECT_TRUE(closed_by_peer(held[1], 2));
    // Joined before the sockets are closed, or the thread could send on a descriptor number that
    // is already in use for something else.
    drip.join();
    for (const int each : held) close(each);
}

// Scrapes that come while a query is in flight wait for it: a slow NAS gets one listing and
// one statistics request for four scrapes at once, and then one of each per scrape.
TEST_F(Exporter, ConcurrentScrapesShareTheQueryInFlight) {
    fake::FakeServer nas(false, true);
    cli_test::serve_as_nas(nas, [](const fake::Request& request) {
        if (request.query("method") == "list") {
            // The listing takes 1.5 seconds, while the four scrapes start at about 0, 100, 200 and
            // 300 ms, so the last three arrive during the first one's query.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return fake::json(R"({"success":true,"data":{"offset":0,"total":1,"tasks":[)"
                              R"({"id":"dbid_1","title":"a \"quoted\" \\ title\nnext",)"
                              R"("status":"downloading","type":"bt","size":100}]}})");
        }
        // Any other request gets this reply. One speed is a string and one a number, as a NAS may
        // write its counters either way.
        return fake::json(R"({"success":true,"data":{"speed_download":"7","speed_upload":3}})");
    });
    const int port = start({}, cli_test::nas_env(nas));
    ASSERT_GT(port, 0);
    const auto count = [&](const char* api) {
        int n = 0;
        for (const auto& request : nas.requests())
            n += request.target.find(api) != std::string::npos;
        return n;
    };
    // Sized before the threads start, since each writes to its own element by reference and a
    // growing vector would move them.
    std::vector<std::string> bodies(4);
    std::vector<std::thread> scrapes;
    for (auto& body : bodies) {
        scrapes.emplace_back([&body, port] { body = get(port, "/metrics").body; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // After the joins the bodies can be read without a lock.
    for (auto& scrape : scrapes) scrape.join();
    EXPECT_EQ(count("method=list"), 1);
    EXPECT_EQ(count("SYNO.DownloadStation.Statistic"), 1);
    for (const auto& body : bodies) {
        EXPECT_EQ(sample(body, "synods_up{nas=\"127.0.0.1:" + std::to_string(nas.port()) + "\"}"),
                  1)
            << body;
        // A title's quote, backslash and line end escaped as the text format says.
        EXPECT_NE(body.find(R"(title="a \"quoted\" \\ title\nnext")"), std::string::npos);
        // The speed sent as the string "7" comes out as the plain number 7.
        EXPECT_NE(body.find("synods_download_speed_bytes{nas=\"127.0.0.1:" +
                            std::to_string(nas.port()) + "\"} 7\n"),
                  std::string::npos);
    }
    get(port, "/metrics");
    get(port, "/metrics");
    // One shared query and two scrapes one after the other make 3: a result is shared only while
    // its query runs and is not kept for later scrapes.
    EXPECT_EQ(count("method=list"), 3);
    EXPECT_EQ(count("SYNO.DownloadStation.Statistic"), 3);
}

// A real Prometheus scrapes the exporter until it has synods_up 1 and every task counted.
TEST_F(Exporter, PrometheusScrapesIt) {
    if (access("/usr/bin/prometheus", X_OK) != 0) {
        GTEST_SKIP() << "Prometheus is not installed (Debian's prometheus package)";
    }
    const int port = start();
    ASSERT_GT(port, 0);
    const std::string config = file("prometheus.yml",
                                    "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                    "scrape_configs:\n  - job_name: synods\n    static_configs:\n"
                                    "      - targets: ['127.0.0.1:" +
                                        std::to_string(port) + "']\n");
    // Prometheus is given its port on the command line, so one has to be picked beforehand; its
    // database goes under dir_ and is removed with it.
    const int web = free_port();
    auto prometheus = cli_test::Live::start(
        {"/usr/bin/prometheus", "--config.file=" + config, "--storage.tsdb.path=" + dir_ + "/tsdb",
         "--web.listen-address=127.0.0.1:" + std::to_string(web)},
        {}, {});
    const auto value_of = [&](const std::string& query) {
        const Reply reply = get(web, "/api/v1/query?query=" + query);
        std::unique_ptr<yyjson_doc, decltype(&yyjson_doc_free)> doc(
            yyjson_read(reply.body.data(), reply.body.size(), 0), yyjson_doc_free);
        // A sample is a pair of time and value with the value as a string, hence index 1 and the
        // conversion. While Prometheus is not up or has no sample yet, the lookup gives null and
        // the result is -1, which matches neither expected value.
        yyjson_val* result =
            yyjson_ptr_get(yyjson_doc_get_root(doc.get()), "/data/result/0/value/1");
        return result ? std::stod(yyjson_get_str(result)) : -1.0;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    double up = -1;
    double counted = -1;
    // Both values must be right in the same round. Until the first scrape is stored they are -1,
    // so the loop goes on, for 60 seconds at most.
    while (Clock::now() < deadline && (up != 1 || counted != kTasks)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        up = value_of("synods_up");
        // The sum runs over the samples of all statuses, so it equals the 12 tasks only if each
        // task is counted exactly once.
        counted = value_of("sum(synods_tasks)");
    }
    EXPECT_EQ(up, 1) << prometheus->output();
    EXPECT_EQ(counted, kTasks);
    // A clean end is asked for, with up to 30 seconds to finish, before the fixture removes the
    // directory that holds the database.
    prometheus->signal(SIGTERM);
    EXPECT_EQ(prometheus->wait(30), 0);
}

}  // namespace
