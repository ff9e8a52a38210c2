// The tools that `synods mcp` offers: their names, descriptions, schemas and hints, and the
// work of each on the NAS of the calling thread's logged-in session.
#pragma once

#include <yyjson.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace synods_cli {

// Thrown by a tool that stopped because its call was cancelled: nobody reads its result.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

struct Tool {
    const char* name;
    const char* description;    // one sentence
    std::string input_schema;   // JSON Schema texts
    std::string output_schema;  // of structuredContent
    bool read_only;
    bool destructive;
    bool idempotent;
    bool open_world;  // reaches past the NAS (search engines, the URLs it downloads)
    // The structuredContent as JSON text, from arguments that match input_schema; throws
    // Failure (the library's message) when the NAS or the network fails, Cancelled when
    // `cancelled` turned true meanwhile.
    std::string (*run)(yyjson_val* arguments, const std::atomic<bool>& cancelled);
};

// Every tool, the reads first.
const std::vector<Tool>& mcp_tools();

}  // namespace synods_cli
