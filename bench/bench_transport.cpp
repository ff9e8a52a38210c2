// Side by side: one request and its whole reply through the library's own
// HTTP client and through cpp-httplib's client, against the same local server.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "synods.h"

namespace {

// Runs the server on a thread of its own. The constructor returns once the server reports that it
// is running, so a benchmark's first request cannot arrive before it listens.
class LocalServer {
  public:
    LocalServer() {
        server_.Get("/small", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"success":true,"data":{"version":1}})", "application/json");
        });
        std::string big(1 << 20, 'x');
        server_.Get("/large", [big](const httplib::Request&, httplib::Response& res) {
            res.set_content(big, "application/json");
        });
        // Binding happens before the thread starts, so port_ is already set when the constructor
        // returns and the thread has only to listen.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LocalServer() {
        // stop() makes listen_after_bind return, which lets join() finish. Destroying a thread
        // that is still joinable would end the program.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

LocalServer& local_server() {
    // Built on the first call and shared by both benchmarks, so the two clients talk to the same
    // server; it is stopped at program exit.
    static LocalServer server;
    return server;
}

const char* path_for(int64_t which) {
    return which == 0 ? "/small" : "/large";
}

void BM_SynodsHttpRequest(benchmark::State& state) {
    int port = local_server().port();
    const char* path = path_for(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        http_response resp{};
        char err[256];
        if (http_request("GET", "127.0.0.1", port, path, nullptr, nullptr, nullptr, 0, 5, &resp,
                         err, sizeof err) != 0) {
            state.SkipWithError(err);
            break;
        }
        // Adds up body bytes alone, as the other client's benchmark does, so the two throughput
        // figures compare directly. This must come before the response is freed.
        bytes += resp.body_len;
        http_response_free(&resp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SynodsHttpRequest)->Arg(0)->Arg(1)->ArgName("large");

void BM_CppHttplibClient(benchmark::State& state) {
    int port = local_server().port();
    const char* path = path_for(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh client each time: one connection per request, as above.
        httplib::Client client("127.0.0.1", port);
        auto res = client.Get(path);
        // The result is empty when no response arrived, so it has to be tested before res->body is
        // used.
        if (!res) {
            state.SkipWithError("request failed");
            break;
        }
        bytes += res->body.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CppHttplibClient)->Arg(0)->Arg(1)->ArgName("large");

}  // namespace
