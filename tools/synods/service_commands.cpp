// `synods mcp` and `synods exporter` on the command line.
#include <cstdlib>
#include <memory>

#include "format.h"
#include "services.h"

namespace synods_cli {
namespace {

struct ServiceOptions {
    McpSettings mcp;
    ExporterSettings exporter;
    bool no_task_metrics = false;
};

// The NASes to scrape: each profile given more than once by its name, else the one NAS of the
// settings, named by its profile or as HOST:PORT.
std::vector<ExportedNas> exported_nases(const ServiceContext& context) {
    std::vector<ExportedNas> nases;
    for (const Nas& nas : context.nases) nases.push_back({nas.name, nas.options});
    if (!nases.empty()) return nases;
    std::string label = context.profile;
    if (label.empty()) {
        if (const char* env = std::getenv("SYNODS_PROFILE")) label = env;
    }
    const Options& options = context.options;
    if (label.empty()) label = host_and_port(options.host, options.port);
    return {{label, options}};
}

}  // namespace

void add_service_commands(CLI::App& app, std::function<int()>& run, const ServiceContext& context) {
    const auto options = std::make_shared<ServiceOptions>();

    auto* mcp = app.add_subcommand(
        "mcp",
        "serve the Model Context Protocol on standard input and output, for assistants (the "
        "password from SYNODS_PASSWORD, --password-file or the profile, never a prompt)");
    mcp->add_flag("--read-only", options->mcp.read_only,
                  "offer only the tools that read (no adding, pausing, deleting or settings)");
    mcp->callback([&run, options, context] {
        run = [options, context] {
            options->mcp.verbose = context.verbose;
            return run_mcp(context.options, options->mcp);
        };
    });

    auto* exporter = app.add_subcommand(
        "exporter",
        "serve Prometheus metrics of the NAS (--profile more than once: of each) on "
        "http://ADDR:PORT/metrics until SIGINT or SIGTERM");
    exporter
        ->add_option("--listen", options->exporter.listen,
                     "address and port to serve on (an IPv6 address in brackets, [::1]:9817)")
        ->capture_default_str()
        ->type_name("ADDR:PORT");
    exporter
        ->add_option("--scrape-timeout", options->exporter.scrape_timeout,
                     "seconds a scrape waits for each NAS, 1 to 300")
        ->check(CLI::Range(1, 300))
        ->capture_default_str()
        ->type_name("SECONDS");
    exporter->add_flag("--no-task-metrics", options->no_task_metrics,
                       "leave out the series of each task (for NASes with very many tasks)");
    exporter->callback([&run, options, context] {
        run = [options, context] {
            options->exporter.task_metrics = !options->no_task_metrics;
            options->exporter.verbose = context.verbose;
            return run_exporter(exported_nases(context), options->exporter);
        };
    });
}

}  // namespace synods_cli
