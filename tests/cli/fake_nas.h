// A fake NAS for the tool's tests: it logs in and out and answers every other request with
// what the test scripts, so that replies no simulator sends can be tried.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/fake_server.h"

namespace cli_test {

// Answers the login with a session id, the logout with success, and any other request with
// `reply` (a whole step: bytes and action).
inline void serve_as_nas(fake::FakeServer& server,
                         std::function<fake::Step(const fake::Request&)> reply) {
    server.set_handler([reply](const fake::Request& request) {
        if (request.target.find("method=login") != std::string::npos ||
            request.body.find("method=login") != std::string::npos) {
            return fake::json(R"({"success":true,"data":{"sid":"SID1"}})");
        }
        if (request.target.find("method=logout") != std::string::npos) {
            return fake::json(R"({"success":true})");
        }
        return reply(request);
    });
}

// The same, answering every other request with this envelope's data.
inline void serve_data(fake::FakeServer& server, const std::string& data) {
    serve_as_nas(server, [data](const fake::Request&) {
        return fake::json(R"({"success":true,"data":)" + data + "}");
    });
}

inline std::vector<std::string> nas_env(const fake::FakeServer& server) {
    return {"SYNODS_HOST=127.0.0.1", "SYNODS_PORT=" + std::to_string(server.port()),
            "SYNODS_USER=admin", "SYNODS_PASSWORD=secret"};
}

}  // namespace cli_test
