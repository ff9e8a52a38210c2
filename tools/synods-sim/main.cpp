// synods-sim: a local Download Station to run the library, its tools and its tests against.
// This file holds the command line, the HTTP server and the signals; the simulation itself
// is in sim_state and sim_api.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "sim_api.h"
#include "sim_state.h"

namespace {

constexpr const char* kPasswordVariable = "SYNODS_SIM_PASSWORD";
constexpr const char* kDefaultPassword = "admin";
constexpr std::size_t kMaxPayload = 64 * 1024 * 1024;  // torrents go up to 20 MiB

struct Options {
    synods_sim::Settings settings;
    std::string listen = "127.0.0.1";
    int port = 5000;
    std::string password_file;
    bool verbose = false;
};

void add_options(CLI::App& app, Options& options) {
    synods_sim::Settings& s = options.settings;
    app.add_option("--listen", options.listen, "Address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--account", s.account, "Account that may log in")->capture_default_str();
    app.add_option("--password-file", options.password_file,
                   "File whose first line is the password (else $SYNODS_SIM_PASSWORD, else "
                   "\"admin\")");
    s.shares.clear();
    app.add_option("--share", s.shares,
                   "Shared folder (repeatable); default downloads, video, music, home");
    app.add_option("--folder", s.folders, "Extra folder below a share, like video/tv/news");
    app.add_option("--tasks", s.initial_tasks, "Synthetic tasks to start with")
        ->capture_default_str();
    app.add_option("--seed", s.seed, "Seed for sizes, speeds and ids; random when not given");
    app.add_option("--tick-ms", s.tick_ms, "Wall-clock milliseconds per simulated second")
        ->capture_default_str();
    app.add_option("--fail-every", s.fail_every, "Every Nth task added fails half-way; 0: none")
        ->capture_default_str();
    app.add_option("--fail-match", s.fail_match,
                   "Tasks added with a URI (or torrent file name) holding this text fail");
    app.add_flag("--string-counters", s.string_counters,
                 "Write counters as decimal strings instead of integers");
    app.add_flag("--verbose", options.verbose, "Log each request to stderr");
}

// The password never comes from the command line, where other users could read it.
bool settle_password(const Options& options, std::string& password) {
    if (!options.password_file.empty()) {
        std::ifstream file(options.password_file);
        if (!file || !std::getline(file, password)) {
            std::fprintf(stderr, "synods-sim: cannot read a password from %s\n",
                         options.password_file.c_str());
            return false;
        }
        if (!password.empty() && password.back() == '\r') password.pop_back();
        return true;
    }
    if (const char* from_environment = std::getenv(kPasswordVariable)) {
        password = from_environment;
        return true;
    }
    password = kDefaultPassword;
    std::fprintf(stderr, "synods-sim: no --password-file or $%s; the password is \"%s\"\n",
                 kPasswordVariable, kDefaultPassword);
    return true;
}

synods_sim::Request to_sim_request(const httplib::Request& in) {
    synods_sim::Request out;
    out.path = in.path;
    out.cookie = in.get_header_value("Cookie");
    // The server decodes query and urlencoded body fields into params; emplace keeps the first.
    for (const auto& [name, value] : in.params) out.params.emplace(name, value);
    for (const auto& [name, part] : in.files) {
        if (name == "file" && !out.file) {
            out.file = synods_sim::Upload{part.filename, part.content};
        } else if (part.filename.empty()) {
            out.params.emplace(name, part.content);
        }
    }
    return out;
}

void log_request(const httplib::Request& req, const httplib::Response& res) {
    // Names only: the parameters hold the password and the session ids.
    std::fprintf(stderr, "%s %s api=%s method=%s -> %zu bytes\n", req.method.c_str(),
                 req.path.c_str(), req.get_param_value("api").c_str(),
                 req.get_param_value("method").c_str(), res.body.size());
}

int bind_server(httplib::Server& server, const Options& options) {
    if (options.port == 0) return server.bind_to_any_port(options.listen);
    return server.bind_to_port(options.listen, options.port) ? options.port : -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"A local Download Station Web API for the synods library and its tools.",
                 "synods-sim"};
    add_options(app, options);
    CLI11_PARSE(app, argc, argv);

    synods_sim::Settings& settings = options.settings;
    if (settings.shares.empty()) settings.shares = synods_sim::Settings{}.shares;
    if (app.count("--seed") == 0) settings.seed = std::random_device{}();
    if (!settle_password(options, settings.password)) return 2;
    if (const auto problem = synods_sim::settings_problem(settings)) {
        std::fprintf(stderr, "synods-sim: %s\n", problem->c_str());
        return 2;
    }

    // Only the waiter thread below takes SIGINT and SIGTERM; the server's threads, started
    // later, inherit the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    synods_sim::State state = synods_sim::make_state(settings, synods_sim::Clock::now(),
                                                     static_cast<std::int64_t>(std::time(nullptr)));
    std::mutex state_mutex;
    const auto serve = [&](const httplib::Request& req, httplib::Response& res) {
        const synods_sim::Request request = to_sim_request(req);
        std::string body;
        {
            const std::lock_guard<std::mutex> lock(state_mutex);
            body = synods_sim::handle_request(state, request, synods_sim::Clock::now());
        }
        res.set_content(body, "application/json");
    };

    httplib::Server server;
    server.set_payload_max_length(kMaxPayload);
    server.Get(R"(/webapi/.*)", serve);
    server.Post(R"(/webapi/.*)", serve);
    if (options.verbose) server.set_logger(log_request);

    const int port = bind_server(server, options);
    if (port < 0) {
        std::fprintf(stderr, "synods-sim: cannot listen on %s:%d\n", options.listen.c_str(),
                     options.port);
        return 1;
    }
    std::printf("synods-sim listening on %s:%d\n", options.listen.c_str(), port);
    std::fflush(stdout);

    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        // A stop before the accept loop runs would be lost, so wait until it runs.
        while (!finished && !server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server.stop();
    });
    const bool served = server.listen_after_bind();
    finished = true;
    // The server can also end on its own; the waiter must not wait for a signal then.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return served ? 0 : 1;
}
