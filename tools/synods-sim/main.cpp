// synods-sim: a local Download Station to run the library, its tools and its tests against.
// This file holds the command line, the HTTP server and the signals; the simulation itself
// is in sim_state and sim_api, the HTTP side in serve.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "guarded_server.h"
#include "serve.h"
#include "sim_state.h"
#include "tls_cert.h"

namespace {

constexpr const char* kPasswordVariable = "SYNODS_SIM_PASSWORD";
constexpr const char* kDefaultPassword = "admin";

// What the command line fills in. The settings go to the simulation and the limits to the server;
// request_timeout stays apart as a double, so that fractions of a second can be given, until
// main() turns it into limits.request_timeout.
struct Options {
    synods_sim::Settings settings;
    std::string listen = "127.0.0.1";
    int port = 5000;
    std::string password_file;
    bool verbose = false;
    bool tls = false;
    std::string cert_file;
    std::string key_file;
    std::string cert_out;
    synods_sim::ConnectionLimits limits;
    double request_timeout = 10;  // seconds
};

// CLI11 keeps references to these fields and writes them during parse(), so options has to outlive
// app's parsing. Defaults shown in the help are captured from the fields' values at this point.
void add_options(CLI::App& app, Options& options) {
    synods_sim::Settings& s = options.settings;
    app.add_option("--listen,--bind", options.listen, "Address to listen on (IPv4 or IPv6)")
        ->capture_default_str();
    app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--account", s.account, "Account that may log in")->capture_default_str();
    app.add_option("--password-file", options.password_file,
                   "File whose first line is the password (else $SYNODS_SIM_PASSWORD, else "
                   "\"admin\")");
    // Emptied so that main() can tell "no --share given" from a list that was; it puts the default
    // shares back when the list is still empty after parsing.
    s.shares.clear();
    app.add_option("--share", s.shares,
                   "Shared folder (repeatable); default downloads, video, music, home");
    app.add_option("--folder", s.folders, "Extra folder below a share, like video/tv/news");
    app.add_option("--tasks", s.initial_tasks, "Synthetic tasks to start with (at most 1000000)")
        ->capture_default_str();
    app.add_option("--task-title", s.planted_titles,
                   "A task to start with that has exactly this title, bytes as given (invalid "
                   "UTF-8 too); repeatable");
    // Has no default to show: main() looks at whether the option was given, not at its value, so
    // an explicit --seed 0 is kept.
    app.add_option("--seed", s.seed, "Seed for sizes, speeds and ids; random when not given");
    app.add_option("--tick-ms", s.tick_ms, "Wall-clock milliseconds per simulated second")
        ->capture_default_str();
    app.add_option("--fail-every", s.fail_every, "Every Nth task added fails half-way; 0: none")
        ->capture_default_str();
    app.add_option("--fail-match", s.fail_match,
                   "Tasks added with a URI (or torrent file name) holding this text fail");
    app.add_flag("--string-counters", s.string_counters,
                 "Write counters as decimal strings instead of integers");
    app.add_option("--chaos", s.chaos_rate,
                   "Share of replies (0 to 1) that come chunked, slow, cut short or as an "
                   "HTML 502")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--firmware", s.firmware,
                   "5: no SYNO.DownloadStation2 APIs; 6: both task APIs; 7: no version 1 "
                   "torrent upload")
        ->capture_default_str()
        ->check(CLI::IsMember({5, 6, 7}));
    app.add_option("--otp", s.otp_code,
                   "2-step verification code the account needs (unless a trusted device id)");
    app.add_option("--session-ttl", s.session_ttl,
                   "Seconds a session may stay unused before it expires (106); 0: never")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--max-connections", options.limits.max_connections,
                   "Connections open at once; a new one beyond closes the one that has waited "
                   "longest for a request")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    app.add_option("--idle-timeout", options.limits.idle_seconds,
                   "Seconds a connection may wait for its next request")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    // The lower bound of 0.01 leaves at least 10 ms after the conversion in main(), never a
    // timeout of zero.
    app.add_option("--request-timeout", options.request_timeout,
                   "Seconds a TLS handshake or a request head may take, and a body or reply "
                   "(plus one for each 64 KiB)")
        ->capture_default_str()
        ->check(CLI::Range(0.01, 3600.0));
    app.add_flag("--verbose", options.verbose, "Log each request to stderr");
    CLI::Option* tls = app.add_flag("--tls", options.tls,
                                    "Serve HTTPS with a certificate made at start (or --cert)");
    CLI::Option* cert =
        app.add_option("--cert", options.cert_file, "PEM certificate to serve instead of a new one")
            ->needs(tls);
    CLI::Option* key =
        app.add_option("--key", options.key_file, "PEM private key of --cert")->needs(tls);
    // Each needs the other, so a certificate without its key, or a key alone, already fails in
    // parsing and make_tls_server() can test cert_file alone.
    cert->needs(key);
    key->needs(cert);
    app.add_option("--cert-out", options.cert_out,
                   "Write the certificate served as PEM to this file, for clients to trust")
        ->needs(tls);
}

// The password never comes from the command line, where other users could read it.
bool settle_password(const Options& options, std::string& password) {
    // A password file that was named but cannot be read ends the start. Falling back to the
    // environment or the default would leave the server with a password the user did not choose.
    if (!options.password_file.empty()) {
        std::ifstream file(options.password_file);
        if (!file || !std::getline(file, password)) {
            std::fprintf(stderr, "synods-sim: cannot read a password from %s\n",
                         options.password_file.c_str());
            return false;
        }
        // getline removes the '\n' only, so a file with CRLF line ends would otherwise give
        // "secret\r" for "secret".
        if (!password.empty() && password.back() == '\r') password.pop_back();
        return true;
    }
    // A variable that is set but empty still counts as given: its empty text becomes the password
    // and the default is not used.
    if (const char* from_environment = std::getenv(kPasswordVariable)) {
        password = from_environment;
        return true;
    }
    password = kDefaultPassword;
    // Goes to stderr, which leaves stdout to the line that tells where the server listens.
    std::fprintf(stderr, "synods-sim: no --password-file or $%s; the password is \"%s\"\n",
                 kPasswordVariable, kDefaultPassword);
    return true;
}

// The HTTPS server with the certificate the options ask for, and the text that the first
// line adds for it; null, with a message on stderr, when there is none to serve.
std::unique_ptr<httplib::Server> make_tls_server(const Options& options, std::string* note) {
    std::string problem;
    const auto certificate =
        options.cert_file.empty()
            ? synods_sim::make_certificate(&problem)
            : synods_sim::load_certificate(options.cert_file, options.key_file, &problem);
    // Written before the server exists, so the file is complete by the time main() prints its
    // listening line, and a client started on that line can load it.
    if (certificate && !options.cert_out.empty()) {
        if (!synods_sim::write_certificate(certificate->cert.get(), options.cert_out, &problem)) {
            std::fprintf(stderr, "synods-sim: %s\n", problem.c_str());
            return nullptr;
        }
    }
    if (!certificate) {
        std::fprintf(stderr, "synods-sim: %s\n", problem.c_str());
        return nullptr;
    }
    // The server takes its own references to both.
    auto server = synods_sim::make_guarded_tls_server(certificate->cert.get(),
                                                      certificate->key.get(), options.limits);
    if (!server) {
        std::fprintf(stderr, "synods-sim: cannot set up TLS with this certificate\n");
        return nullptr;
    }
    *note = " (TLS, fingerprint " + synods_sim::fingerprint(certificate->cert.get()) + ")";
    return server;
}

// "127.0.0.1:5000", or "[::1]:5000" for an IPv6 address.
std::string host_and_port(const std::string& address, int port) {
    // Only an IPv6 address contains a colon. Without the brackets, "::1" and port 5000 would run
    // together as "::1:5000".
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace

// Exits with 0 after a normal stop or for help, 1 when it cannot listen or serve, and 2 for bad
// options, a missing password or an unusable certificate. Once the waiter thread runs, every way
// out has to go through finish(), because destroying a thread that was not joined terminates the
// process.
int main(int argc, char** argv) {
    Options options;
    CLI::App app{"A local Download Station Web API for the synods library and its tools.",
                 "synods-sim"};
    add_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version are not errors; every other parse failure is a bad option.
        const int printed = app.exit(e);
        return printed == 0 ? 0 : 2;
    }

    synods_sim::Settings& settings = options.settings;
    // A fresh Settings still has the default shares that add_options() cleared from this one.
    if (settings.shares.empty()) settings.shares = synods_sim::Settings{}.shares;
    if (app.count("--seed") == 0) settings.seed = std::random_device{}();
    if (!settle_password(options, settings.password)) return 2;
    // Runs after the shares, seed and password are settled, so it judges the values that the
    // simulation will really use.
    if (const auto problem = synods_sim::settings_problem(settings)) {
        std::fprintf(stderr, "synods-sim: %s\n", problem->c_str());
        return 2;
    }

    // Only the waiter thread below takes SIGINT and SIGTERM; the server's threads, started
    // later, inherit the blocked mask. It runs from the start, so that a stop also ends the
    // making of many tasks.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // sigwait needs the signals blocked, and a thread takes over the mask of the one that starts
    // it, so this must come before the waiter and any server thread is created.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // send_some() passes MSG_NOSIGNAL for plain sockets, but SSL_write has no such flag, so a TLS
    // peer that went away could otherwise end the process.
    signal(SIGPIPE, SIG_IGN);

    // The waiter sets stopping, which make_state() is given by address; main sets finished to
    // release the waiter; serving hands it the server once the port is bound.
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    std::atomic<httplib::Server*> serving{nullptr};
    std::thread waiter([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        stopping = true;
        // A stop before the accept loop runs would be lost, so wait until it runs.
        while (!finished) {
            // Null until main publishes the server, so a signal during the start keeps the waiter
            // polling here until the server runs or finish() is called.
            httplib::Server* server = serving.load();
            if (server && server->is_running()) {
                server->stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Ends the waiter, which may not have had a signal; the status to exit with.
    const auto finish = [&](int status) {
        // Set before the signal is sent: a waiter woken from sigwait then finds finished true and
        // returns, where it would otherwise poll for a server that may never run. The signal is
        // blocked in that thread, so it only wakes sigwait and does not kill the process, and it
        // precedes the join, while the thread's handle is still valid.
        finished = true;
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
        return status;
    };

    // Declared before the server, so it is destroyed after it and the state outlasts the server
    // whose routes were given it.
    auto shared = std::make_unique<synods_sim::Shared>();
    shared->state =
        synods_sim::make_state(settings, synods_sim::Clock::now(),
                               static_cast<std::int64_t>(std::time(nullptr)), &stopping);
    shared->verbose = options.verbose;
    // Stopped half-way through a big start: nothing to serve, and nothing to free slowly.
    if (stopping) std::_Exit(finish(0));
    std::string tls_note;
    // Rounded up to whole milliseconds: 0.0105 seconds become 11 ms, and the default of 10 becomes
    // 10000. This has to precede the making of either server, which is given the limits.
    options.limits.request_timeout = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::ceil(options.request_timeout * 1000)));
    const std::unique_ptr<httplib::Server> made =
        options.tls ? make_tls_server(options, &tls_note)
                    : synods_sim::make_guarded_server(options.limits);
    if (!made) return finish(2);
    httplib::Server& server = *made;
    synods_sim::add_routes(server, *shared);

    const int port = synods_sim::bind_server(server, options.listen, options.port);
    if (port < 0) {
        // Copied first, because building the message and printing it may change errno.
        const int reason = errno;
        std::fprintf(stderr, "synods-sim: cannot listen on %s: %s\n",
                     host_and_port(options.listen, options.port).c_str(),
                     reason != 0 ? std::strerror(reason) : "cannot bind");
        return finish(1);
    }
    // Prints the port that was bound, not the one asked for, so with --port 0 this line is where a
    // caller learns it.
    std::printf("synods-sim listening on %s%s\n", host_and_port(options.listen, port).c_str(),
                tls_note.c_str());
    // Stdout is fully buffered when it is a pipe or a file, so a program waiting for this line
    // would not see it while the server runs.
    std::fflush(stdout);

    serving = &server;
    // A stop that came before this point skips listening, and finish() then releases the waiter.
    // One that comes just after the test is not lost either: the waiter polls until the server
    // runs and then stops it.
    const bool served = stopping ? true : server.listen_after_bind();
    return finish(served ? 0 : 1);
}
