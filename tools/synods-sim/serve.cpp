// The HTTP side: Web API and test-control routes on cpp-httplib, with chaos when asked.
#include "serve.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include "chaos.h"
#include "connections.h"
#include "sim_api.h"

namespace synods_sim {
namespace {

constexpr const char* kJson = "application/json";
constexpr int kSlowPieces = 4;
constexpr auto kSlowPause = std::chrono::milliseconds(150);
constexpr const char* kBadGatewayPage =
    "<html><head><title>502 Bad Gateway</title></head>"
    "<body><h1>502 Bad Gateway</h1></body></html>\n";

bool is_urlencoded(const httplib::Request& in) {
    return in.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

// An urlencoded body's field names in the order sent, which its parsed map loses.
std::vector<std::string> field_names(const std::string& body) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= body.size()) {
        const std::size_t amp = std::min(body.find('&', start), body.size());
        const std::string field = body.substr(start, amp - start);
        if (!field.empty()) {
            names.push_back(httplib::detail::decode_url(field.substr(0, field.find('=')), true));
        }
        start = amp + 1;
    }
    return names;
}

// Appends a body's bytes while they stay within the cap; past it, stops the read.
class CappedBody {
  public:
    bool take(std::string& into, const char* data, std::size_t length) {
        if (length > kMaxRequestBody - size_) {
            too_big_ = true;
            return false;
        }
        size_ += length;
        into.append(data, length);
        return true;
    }
    bool too_big() const { return too_big_; }

  private:
    std::size_t size_ = 0;  // of every part, with chunked framing or without
    bool too_big_ = false;
};

// Query fields, and the body's fields or parts in the order sent. The reader is there for
// POSTs: the parts' order is lost once cpp-httplib has sorted them into its map. 0, or the
// HTTP status that refuses a body that did not come whole or is too big.
int to_sim_request(const httplib::Request& in, const httplib::ContentReader* reader, Request& out) {
    out.path = in.path;
    out.cookie = in.get_header_value("Cookie");
    for (const auto& [name, value] : in.params) out.params.emplace(name, value);
    if (!reader) return 0;
    CappedBody cap;
    const auto refusal = [&cap] { return cap.too_big() ? 413 : 400; };
    if (in.is_multipart_form_data()) {
        const bool whole = (*reader)(
            [&](const httplib::MultipartFormData& header) {
                out.parts.push_back({header.name, header.filename, {}});
                return true;
            },
            [&](const char* data, std::size_t length) {
                return cap.take(out.parts.back().content, data, length);
            });
        if (!whole) return refusal();
        for (const Part& part : out.parts) {
            if (part.filename.empty()) out.params.emplace(part.name, part.content);
        }
        return 0;
    }
    std::string body;
    if (!(*reader)(
            [&](const char* data, std::size_t length) { return cap.take(body, data, length); })) {
        return refusal();
    }
    if (is_urlencoded(in)) {
        httplib::Params fields;
        httplib::detail::parse_query_text(body, fields);
        for (const auto& [name, value] : fields) out.params.emplace(name, value);
        out.body_fields = field_names(body);
    }
    return 0;
}

std::string param_or_empty(const Request& request, const char* name) {
    const auto found = request.params.find(name);
    return found == request.params.end() ? std::string() : found->second;
}

void log_request(const httplib::Request& in, const Request& request, std::size_t reply_size,
                 Misbehaviour how) {
    // Names only: the parameters hold the password and the session ids.
    std::fprintf(stderr, "%s %s api=%s method=%s -> %zu bytes%s%s\n", in.method.c_str(),
                 in.path.c_str(), param_or_empty(request, "api").c_str(),
                 param_or_empty(request, "method").c_str(), reply_size,
                 how == Misbehaviour::none ? "" : ", chaos: ",
                 how == Misbehaviour::none ? "" : std::string(misbehaviour_name(how)).c_str());
}

std::size_t piece_size(std::size_t total, int pieces) {
    return total / static_cast<std::size_t>(pieces) + 1;
}

// Sends `body` as the reply, in the manner drawn for it.
void deliver(httplib::Response& res, std::string body, Misbehaviour how) {
    switch (how) {
        case Misbehaviour::none: res.set_content(body, kJson); return;
        case Misbehaviour::chunked:
            res.set_chunked_content_provider(
                kJson, [body = std::move(body)](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t length =
                        std::min(piece_size(body.size(), 3), body.size() - offset);
                    return sink.write(body.data() + offset, length);
                });
            return;
        case Misbehaviour::slow: {
            const std::size_t size = body.size();
            res.set_content_provider(
                size, kJson,
                [body = std::move(body)](std::size_t offset, std::size_t length,
                                         httplib::DataSink& sink) {
                    std::this_thread::sleep_for(kSlowPause);
                    const std::size_t piece =
                        std::min(piece_size(body.size(), kSlowPieces), length);
                    return sink.write(body.data() + offset, piece);
                });
            return;
        }
        case Misbehaviour::cut_short: {
            const std::size_t size = body.size();
            res.set_content_provider(
                size, kJson,
                [body = std::move(body)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Returning false ends the exchange: the connection closes half-way.
                    const std::size_t half = body.size() / 2;
                    return offset < half && sink.write(body.data() + offset, half - offset);
                });
            return;
        }
        case Misbehaviour::bad_gateway:
            res.status = 502;
            res.set_content(kBadGatewayPage, "text/html");
            return;
    }
}

void serve_api(Shared& shared, const httplib::Request& in, httplib::Response& res,
               const httplib::ContentReader* reader) {
    Request request;
    if (const int refusal = to_sim_request(in, reader, request)) {
        // The rest of the body may still be on its way: nothing else can follow on this
        // connection.
        res.status = refusal;
        end_connection_after(res);
        return;
    }
    std::string body;
    Misbehaviour how = Misbehaviour::none;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        how = draw_misbehaviour(shared.state);
        // The gateway answers for a NAS that is down: the request never reaches it.
        if (how != Misbehaviour::bad_gateway) {
            body = handle_request(shared.state, request, Clock::now());
        }
    }
    if (shared.verbose) log_request(in, request, body.size(), how);
    deliver(res, std::move(body), how);
}

void reply_control(httplib::Response& res, const char* member, std::size_t count) {
    res.set_content(std::string("{\"data\":{\"") + member + "\":" + std::to_string(count) +
                        "},\"success\":true}",
                    kJson);
}

// Test controls, not a NAS API. This one ends every session, so the next requests get 119.
void invalidate_sessions(Shared& shared, httplib::Response& res) {
    std::size_t count = 0;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        count = close_all_sessions(shared.state);
    }
    reply_control(res, "invalidated", count);
}

// Times sessions out (106 at their next use) without a test waiting for it: all of them now,
// or with `idle=SECONDS` as if each had been unused that much longer.
void expire_sessions(Shared& shared, const httplib::Request& in, httplib::Response& res) {
    double idle = -1;
    if (in.has_param("idle")) {
        const std::string text = in.get_param_value("idle");
        char* end = nullptr;
        idle = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(idle >= 0) || idle > 1e9) {
            res.status = 400;
            res.set_content(R"({"error":{"code":101},"success":false})", kJson);
            return;
        }
    }
    std::size_t count = 0;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        count = idle < 0 ? expire_all_sessions(shared.state) : age_all_sessions(shared.state, idle);
    }
    reply_control(res, "expired", count);
}

// Starts the run over as the command line made it: the same tasks for the same seed, no
// sessions, settings, searches and sites as at the start, the simulated clock from now.
void reset_state(Shared& shared, httplib::Response& res) {
    std::size_t tasks = 0;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        const Settings settings = shared.state.settings;
        shared.state =
            make_state(settings, Clock::now(), static_cast<std::int64_t>(std::time(nullptr)));
        tasks = shared.state.tasks.size();
    }
    reply_control(res, "tasks", tasks);
}

void reuse_address_only(socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

void add_routes(httplib::Server& server, Shared& shared) {
    server.Get(R"(/webapi/.*)", [&shared](const httplib::Request& in, httplib::Response& res) {
        serve_api(shared, in, res, nullptr);
    });
    server.Post(R"(/webapi/.*)", [&shared](const httplib::Request& in, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
        serve_api(shared, in, res, &reader);
    });
    server.Get("/sim/invalidate-sessions",
               [&shared](const httplib::Request&, httplib::Response& res) {
                   invalidate_sessions(shared, res);
               });
    server.Get("/sim/expire-sessions",
               [&shared](const httplib::Request& in, httplib::Response& res) {
                   expire_sessions(shared, in, res);
               });
    server.Get("/sim/reset", [&shared](const httplib::Request&, httplib::Response& res) {
        reset_state(shared, res);
    });
}

int bind_server(httplib::Server& server, const std::string& address, int port) {
    server.set_socket_options(reuse_address_only);
    // A reply's head and body are written apart; without this, a client that
    // keeps its connection waits for the delayed acknowledgement each time.
    server.set_tcp_nodelay(true);
    errno = 0;
    if (port == 0) return server.bind_to_any_port(address);
    return server.bind_to_port(address, port) ? port : -1;
}

}  // namespace synods_sim
