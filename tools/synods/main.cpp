// synods: Download Station from the command line. Wires the command line to one function per
// command (commands.cpp, watch.cpp); every command logs in, does its work and logs out.
#include <synods.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>

#include "cli.h"

namespace synods_cli {
namespace {

using Run = std::function<int()>;

// A command of a family: its name, its help and the member of the family it runs.
template <typename Kind>
struct Named {
    const char* name;
    const char* help;
    Kind kind;
};

void add_connection_options(CLI::App& app, Options& options) {
    app.add_option("--host", options.host, "NAS host name or address")
        ->envname("SYNODS_HOST")
        ->capture_default_str();
    app.add_option("--port", options.port, "DSM port")
        ->envname("SYNODS_PORT")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("--user", options.user, "account name")->envname("SYNODS_USER")->required();
    app.add_option("--password-file", options.password_file,
                   "read the password from the first line of FILE (else SYNODS_PASSWORD, "
                   "else a prompt)")
        ->check(CLI::ExistingFile);
    app.add_option("--timeout", options.timeout, "seconds for each network wait, 1 to 300")
        ->check(CLI::Range(1, 300));
    app.add_flag("--json", options.json, "print the library's JSON results unchanged");
}

// The chosen command's work, set by its callback and run once parsing has succeeded.
struct Commands {
    Options options;
    Run run;
    std::string status, id, file, destination, path;
    std::vector<std::string> ids, urls;
    int down = -1, up = -1;
    bool force = false;
    double interval = 1.0;

    void on(CLI::App* command, Run work) {
        command->callback([this, work] { run = work; });
    }
};

void add_task_commands(CLI::App& app, Commands& c) {
    auto* list = app.add_subcommand("list", "list the tasks");
    list->add_option("--status", c.status,
                     "only tasks in these states, e.g. \"downloading,waiting\"");
    c.on(list, [&c] { return list_tasks(c.options, c.status); });

    auto* show = app.add_subcommand("show", "show one task");
    show->add_option("id", c.id, "task id")->required();
    c.on(show, [&c] { return show_task(c.options, c.id); });

    using ById = Named<Action>;
    for (const ById& by : {ById{"pause", "pause tasks", Action::pause},
                           ById{"resume", "resume tasks", Action::resume},
                           ById{"delete", "delete tasks", Action::remove}}) {
        auto* command = app.add_subcommand(by.name, by.help);
        command->add_option("ids", c.ids, "task ids")->required();
        if (by.kind == Action::remove) {
            command->add_flag("--force", c.force,
                              "move partly downloaded files to the destination");
        }
        c.on(command, [&c, action = by.kind] {
            const Action chosen =
                action == Action::remove && c.force ? Action::force_remove : action;
            return act_on_tasks(c.options, chosen, c.ids);
        });
    }

    using Bulk = Named<BulkAction>;
    for (const Bulk& bulk : {Bulk{"pause-all", "pause every active task", BulkAction::pause_all},
                             Bulk{"resume-all", "resume every paused task", BulkAction::resume_all},
                             Bulk{"clear-completed", "delete finished and failed tasks",
                                  BulkAction::clear_completed}}) {
        c.on(app.add_subcommand(bulk.name, bulk.help),
             [&c, action = bulk.kind] { return act_on_all(c.options, action); });
    }

    auto* add = app.add_subcommand("add", "add tasks from URLs or magnet links");
    add->add_option("urls", c.urls, "URLs");
    add->add_option("--file", c.file, "read URLs from FILE, one per line")
        ->check(CLI::ExistingFile);
    add->add_option("--dest", c.destination, "destination folder");
    c.on(add, [&c] { return add_urls(c.options, c.urls, c.file, c.destination); });

    auto* torrent = app.add_subcommand("add-torrent", "add a task from a torrent file");
    torrent->add_option("file", c.file, "torrent file")->required()->check(CLI::ExistingFile);
    torrent->add_option("--dest", c.destination, "destination folder");
    c.on(torrent, [&c] { return add_torrent(c.options, c.file, c.destination); });

    auto* watching = app.add_subcommand("watch", "live view until no task is active");
    watching->add_option("--interval", c.interval, "seconds between redraws")
        ->check(CLI::Range(0.1, 60.0))
        ->capture_default_str();
    c.on(watching, [&c] { return watch(c.options, c.interval); });
}

void add_server_commands(CLI::App& app, Commands& c) {
    using Shown = Named<Report>;
    for (const Shown& shown : {Shown{"info", "Download Station information", Report::info},
                               Shown{"stats", "transfer statistics", Report::stats},
                               Shown{"config", "Download Station configuration", Report::config}}) {
        c.on(app.add_subcommand(shown.name, shown.help),
             [&c, report = shown.kind] { return show_report(c.options, report); });
    }

    auto* limit = app.add_subcommand("speed-limit", "set the BitTorrent speed limits");
    limit->add_option("--down", c.down, "download limit in KB/s, 0 for none")
        ->check(CLI::NonNegativeNumber);
    limit->add_option("--up", c.up, "upload limit in KB/s, 0 for none")
        ->check(CLI::NonNegativeNumber);
    c.on(limit, [&c] { return set_speed_limit(c.options, c.down, c.up); });

    auto* destination = app.add_subcommand("destination", "get or set the default destination");
    destination->require_subcommand(0, 1);
    // Bare "destination" means "get"; a chosen subcommand keeps its own work whichever
    // callback runs first.
    destination->callback([&c] {
        if (!c.run) c.run = [&c] { return get_destination(c.options); };
    });
    c.on(destination->add_subcommand("get", "print the default destination"),
         [&c] { return get_destination(c.options); });
    auto* set = destination->add_subcommand("set", "change the default destination");
    set->add_option("folder", c.destination, "destination folder")->required();
    c.on(set, [&c] { return set_destination(c.options, c.destination); });

    c.on(app.add_subcommand("shares", "list the shared folders"),
         [&c] { return list_shares(c.options); });
    auto* folders = app.add_subcommand("folders", "list the subfolders of a folder");
    folders->add_option("path", c.path, "folder path, e.g. /downloads")->required();
    c.on(folders, [&c] { return list_folders(c.options, c.path); });

    c.on(app.add_subcommand("ping", "check that the NAS accepts a session"),
         [&c] { return ping(c.options); });
}

int run(int argc, char** argv) {
    CLI::App app{"synods: control a NAS's Download Station"};
    app.set_version_flag("--version", std::string(ds_version()));
    app.require_subcommand(1);
    Commands commands;
    add_connection_options(app, commands.options);
    add_task_commands(app, commands);
    add_server_commands(app, commands);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kOk : kUsage;
    }
    try {
        return commands.run();
    } catch (const UsageError& e) {
        std::cerr << "synods: " << e.what() << "\nRun with --help for more information.\n";
        return kUsage;
    } catch (const std::exception& e) {
        std::cerr << "synods: " << e.what() << '\n';
        return kFailed;
    }
}

}  // namespace
}  // namespace synods_cli

int main(int argc, char** argv) {
    return synods_cli::run(argc, argv);
}
