// The services of the tool: `synods mcp`, a Model Context Protocol server on standard input and
// output for assistants, and `synods exporter`, a Prometheus exporter for dashboards. Both use
// the tool's settings (options, environment, profiles) and only the library's public header.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"

namespace synods_cli {

struct McpSettings {
    bool read_only = false;  // only the tools that read
    bool verbose = false;    // messages of its own on standard error
};

// Serves MCP on standard input and output until the input ends or SIGTERM/SIGINT; 0 then.
int run_mcp(const Options& options, const McpSettings& settings);

struct ExporterSettings {
    std::string listen = "127.0.0.1:9817";
    int scrape_timeout = 10;  // seconds
    bool task_metrics = true;
    bool verbose = false;
};

// One NAS the exporter scrapes: its options and the value of its `nas` label.
struct ExportedNas {
    std::string label;
    Options options;
};

// Serves /metrics until SIGINT or SIGTERM; 0 then, 1 when the address cannot be listened on.
int run_exporter(const std::vector<ExportedNas>& nases, const ExporterSettings& settings);

// What the command line gives the services once it is read: the settings resolved, the
// profiles given more than once (empty otherwise), the one profile named, -v.
struct ServiceContext {
    const Options& options;
    const std::vector<Nas>& nases;
    const std::string& profile;
    const bool& verbose;
};

// Adds `mcp` and `exporter` to the command line; their work goes into `run`.
void add_service_commands(CLI::App& app, std::function<int()>& run, const ServiceContext& context);

}  // namespace synods_cli
