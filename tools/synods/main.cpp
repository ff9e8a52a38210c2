// synods' command grammar: every command, its options and the function that runs it.
// Each command has its file (list.cpp, move.cpp, show.cpp, ...) and logs in, does its work and
// logs out; where settings come from is settings.cpp, the help's texts help.cpp.
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <functional>
#include <iostream>
#include <optional>

#include "cli.h"
#include "completion_tree.h"
#include "format.h"
#include "help.h"
#include "input.h"
#include "services.h"
#include "settings.h"

namespace synods_cli {
namespace {

using Run = std::function<int()>;

// A command of a family: its name, its help and the member of the family it runs.
template <typename Kind>
struct Named {
    // Borrowed pointers; the tables below fill them with string literals, which live as long as
    // the program.
    const char* name;
    const char* help;
    Kind kind;
};

// An existing file, or "-" for standard input.
const CLI::Validator kFileOrStdin(
    [](std::string& path) { return path == "-" ? std::string() : CLI::ExistingFile(path); },
    "FILE");

// A number option whose faults read as a person would say them. The check throws rather
// than returning its message, which CLI11 would print after the option's name once more.
template <typename Number>
CLI::Option* add_number(CLI::App* app, const std::string& name, Number& target,
                        const Bounds& bounds, const std::string& help) {
    // The name and bounds are captured by value because the check runs during app.parse, long
    // after this function has returned. The UsageError it throws leaves parse and is caught in
    // run.
    const auto check = [name, bounds](std::string& text) -> std::string {
        if (const auto problem = number_problem(name, text, bounds)) throw UsageError(*problem);
        return {};
    };
    return app->add_option(name, target, help)->check(CLI::Validator(check, ""));
}

Given add_connection_options(CLI::App& app, Options& options, std::string& profile,
                             std::string& config) {
    // The handles point to options that `app` owns. The variables are bound by reference and
    // filled only by app.parse, so they must outlive it. run then passes the handles on to the
    // steps that settle the settings.
    Given given{};
    given.host =
        app.add_option("--host", options.host, "NAS host name or address (also SYNODS_HOST)");
    given.port = add_number(&app, "--port", options.port, kPortBounds,
                            "DSM port (default 5000, or 5001 with HTTPS; also SYNODS_PORT)");
    given.user = app.add_option("--user", options.user, "account name (also SYNODS_USER)");
    given.password_file =
        app.add_option("--password-file", options.password_file,
                       "read the password from the first line of FILE, - for standard input "
                       "(else SYNODS_PASSWORD, else a prompt)")
            ->check(kFileOrStdin);
    given.timeout = add_number(&app, "--timeout", options.timeout, kTimeoutBounds,
                               "seconds for each network wait, 1 to 300");
    given.https = app.add_flag("--https", options.https,
                               "HTTPS, the certificate verified against the system's trust "
                               "store (also SYNODS_TLS=verify)");
    given.pin = app.add_option("--pin", options.pin,
                               "HTTPS to a certificate with this SHA-256 fingerprint, as `synods "
                               "cert` prints it (also SYNODS_PIN, SYNODS_TLS=pin)")
                    ->type_name("FINGERPRINT");
    app.add_option("--otp", options.otp,
                   "2-step verification code (without it, asked for on a terminal when the NAS "
                   "wants one)")
        ->type_name("CODE");
    given.remember_device =
        app.add_flag("--remember-device", options.remember_device,
                     "keep the trusted device id the NAS hands out, and log in with it later "
                     "without a code");
    given.profile = app.add_option("--profile", profile,
                                   "use the options of this section of the config file (also "
                                   "SYNODS_PROFILE)");
    given.config = app.add_option("--config", config,
                                  "read options from FILE (default "
                                  "$XDG_CONFIG_HOME/synods/config)")
                       ->type_name("FILE");
    given.json =
        app.add_flag("--json", options.json, "print JSON (the library's results unchanged)");
    return given;
}

// The chosen command's work, set by its callback and run once parsing has succeeded.
struct Commands {
    // Several commands bind their options to the same fields here: `destination`, for example,
    // serves add, move and destination set. That works because one run takes one command.
    Options options;
    // Empty until a callback fills it; destination and rss test for that to tell whether a
    // subcommand has already set its work.
    Run run;
    TaskQuery query;
    std::string id, file, destination, path, match;
    std::vector<std::string> ids, urls, words;
    // -1 means the option was not given. 0 cannot serve for that, as it is a real value: no limit.
    // The options' bounds start at 0, so nobody can type -1.
    int down = -1, up = -1;
    bool force = false;
    bool raw = false;
    WaitSettings waiting;
    bool always_tls = false;  // the command speaks HTTPS whatever the options say
    double interval = 1.0;
    WatchSettings watching;
    std::string schedule, emule;  // "on", "off" or "" (not given)
    SearchSettings searching;
    // Kept as text so that result_numbers can check each word and report a fault in the tool's own
    // wording.
    std::vector<std::string> add_numbers;
    RssItemsSettings feed;
    std::vector<Nas> nases;  // --profile given more than once (list and info)

    void on(CLI::App* command, const Run& work) {
        // The callback runs inside app.parse and only stores the work, because the host, password
        // and transport are settled after parsing. It captures `this`, so a Commands object must
        // not be copied or moved once commands are registered.
        command->callback([this, work] { run = work; });
    }
};

// The last member, false, allows fractions, so 0.5 is a valid interval.
const Bounds kInterval{0.1, 60, "seconds", false};
// The upper end is 31 days: 31 * 86400 = 2678400 seconds.
const Bounds kWaitLimit{0.1, 31 * 86400, "seconds", false};

// A --match pattern: an empty one would match nothing for list but every task elsewhere, so
// none takes it.
CLI::Option* add_match(CLI::App* command, std::string& match, const std::string& help) {
    return command->add_option("--match", match, help)
        ->check(CLI::Validator(
            [](std::string& pattern) -> std::string {
                if (pattern.empty()) {
                    throw UsageError("--match needs a pattern (\"*\" matches every title)");
                }
                return {};
            },
            "GLOB"));
}

// This list serves the help text alone. What --sort accepts is decided by sort_fields(), which
// check_sort_field in list.cpp consults, so a new field has to be added in both places.
std::string sort_help() {
    std::string help = "sort by a field (any letter case; unknown ETAs last):";
    for (const char* field :
         {"id", "title", "status", "size", "progress", "down", "up", "eta", "created"}) {
        help += std::string(" ") + field;
    }
    return help;
}

void add_task_commands(CLI::App& app, Commands& c) {
    auto* list = app.add_subcommand("list", "list the tasks");
    list->add_option("--status", c.query.status,
                     "only tasks in these states, e.g. \"downloading,waiting\"");
    add_match(list, c.query.match, "only tasks whose titles match GLOB (*, ?, [..])");
    list->add_option("--sort", c.query.sort, sort_help());
    list->add_flag("--reverse", c.query.reverse, "the order reversed");
    list->add_flag("--ids", c.query.ids_only, "print only the task ids, one per line");
    c.on(list, [&c] {
        // c.nases is filled after parsing, so the choice has to be made here, when the work runs,
        // and not when the command is registered.
        return c.nases.empty() ? list_tasks(c.options, c.query) : list_tasks_of(c.nases, c.query);
    });

    auto* show = app.add_subcommand("show", "show tasks in full, one after the other");
    show->add_option("ids", c.ids, "task ids")->required();
    c.on(show, [&c] { return show_tasks(c.options, c.ids); });

    using ById = Named<Action>;
    // The table of commands is gone after the loop, so the callbacks copy `kind` by value and hold
    // only `c` by reference.
    for (const ById& by : {ById{"pause", "pause tasks", Action::pause},
                           ById{"resume", "resume tasks", Action::resume},
                           ById{"delete", "delete tasks", Action::remove}}) {
        auto* command = app.add_subcommand(by.name, by.help);
        // Not marked as required, because --match alone may name the tasks.
        command->add_option("ids", c.ids, "task ids");
        add_match(command, c.match,
                  "also the tasks whose titles match GLOB and whose state allows it (the others "
                  "are skipped)");
        if (by.kind == Action::remove) {
            command->add_flag("--force", c.force,
                              "move partly downloaded files to the destination");
        }
        c.on(command, [&c, action = by.kind] {
            // --force is known only after parsing, so delete becomes force_remove here. For pause
            // and resume the first test fails and the action stays as it is.
            const Action chosen =
                action == Action::remove && c.force ? Action::force_remove : action;
            return act_on_tasks(c.options, chosen, c.ids, c.match);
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
    // Not required, since the URLs may come from --file instead.
    add->add_option("urls", c.urls, "URLs");
    add->add_option("--file", c.file,
                    "read URLs from FILE (- for standard input), one per line; blank lines "
                    "skipped, # at a line's start or after white space starts a comment")
        ->check(kFileOrStdin);
    add->add_option("--dest", c.destination, "destination folder");
    add->add_flag("--raw", c.raw,
                  "send each value as it is, even when it is not a URL of a scheme the NAS "
                  "takes (http, https, ftp, ftps, sftp, thunder, flashget, qqdl, ed2k, magnet)");
    c.on(add, [&c] { return add_urls(c.options, c.urls, c.file, c.destination, c.raw); });

    auto* torrent = app.add_subcommand("add-torrent", "add a task from a torrent file");
    torrent->add_option("file", c.file, "torrent file")->required()->check(CLI::ExistingFile);
    torrent->add_option("--dest", c.destination, "destination folder");
    c.on(torrent, [&c] { return add_torrent(c.options, c.file, c.destination); });

    auto* wait = app.add_subcommand(
        "wait",
        "wait until the tasks are finished or seeding (exit 0), one failed or is paused (exit "
        "1), or --timeout ran out (exit 3)");
    wait->add_option("ids", c.ids, "task ids")->required();
    add_number(wait, "--interval", c.waiting.interval, kInterval, "seconds between looks")
        ->capture_default_str();
    // This shares its name with the tool's own --timeout, and the place on the command line
    // decides: in "synods --timeout 30 wait 7 --timeout 600", each network wait gets 30 seconds
    // and the whole wait 600.
    add_number(wait, "--timeout", c.waiting.timeout, kWaitLimit,
               "give up after SECONDS (exit 3); after wait this is the wait's, not the network's");
    wait->add_flag("--paused-ok", c.waiting.paused_ok,
                   "a paused task counts as settled, not as a failure");
    c.on(wait, [&c] { return wait_for_tasks(c.options, c.ids, c.waiting); });

    auto* watching = app.add_subcommand(
        "watch",
        "live view of the tasks; keys: up/down or k/j select, Enter opens the task's page (in "
        "full: files, trackers, peers), p pause, r resume, d delete (y/n confirms), ? the keys, "
        "q quit. On the task's page: up/down or k/j scroll it, p, r and d act on the task shown, "
        "Esc or Enter go back. Ctrl-C ends it with exit code 130");
    add_number(watching, "--interval", c.watching.interval, kInterval, "seconds between redraws")
        ->capture_default_str();
    watching->add_flag("--exit-when-done", c.watching.exit_when_done,
                       "stop once no task is active");
    c.on(watching, [&c] { return watch(c.options, c.watching); });
}

void add_server_commands(CLI::App& app, Commands& c) {
    using Shown = Named<Report>;
    for (const Shown& shown : {Shown{"info", "Download Station information", Report::info},
                               Shown{"stats", "transfer statistics", Report::stats},
                               Shown{"config", "Download Station configuration", Report::config}}) {
        c.on(app.add_subcommand(shown.name, shown.help), [&c, report = shown.kind] {
            // Only info has a form for several NASes; stats and config take the one in c.options.
            if (report == Report::info && !c.nases.empty()) return show_info_of(c.nases);
            return show_report(c.options, report);
        });
    }

    auto* limit = app.add_subcommand("speed-limit", "set the BitTorrent speed limits");
    // The upper end is INT_MAX because the values land in int fields.
    const Bounds speed{0, INT_MAX, "KB/s"};
    add_number(limit, "--down", c.down, speed, "download limit in KB/s, 0 for none");
    add_number(limit, "--up", c.up, speed, "upload limit in KB/s, 0 for none");
    c.on(limit, [&c] { return set_speed_limit(c.options, c.down, c.up); });

    auto* destination = app.add_subcommand("destination", "get or set the default destination");
    destination->require_subcommand(0, 1);
    destination->allow_extras();  // a word that names no subcommand is ours to name
    // Bare "destination" means "get"; a chosen subcommand keeps its own work whichever
    // callback runs first.
    destination->callback([&c] {
        // The test keeps a subcommand's work if its callback ran first. If this one runs first,
        // on() assigns without a test and replaces it. Either way "destination set video" ends up
        // setting the folder.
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

    auto* cert = app.add_subcommand(
        "cert", "print the SHA-256 fingerprint of the NAS's certificate and the --pin to use");
    // Written out instead of using on(), because always_tls must be set while parsing: run reads
    // it for the transport before the work starts.
    cert->callback([&c] {
        c.always_tls = true;
        c.run = [&c] { return show_certificate(c.options); };
    });
}

std::optional<bool> on_or_off(const std::string& word) {
    // No value means that --emule was not given, which is not the same as "off". Any other word
    // than "on" counts as off, so this relies on the option's IsMember check having let only the
    // two words through.
    if (word.empty()) return std::nullopt;
    return word == "on";
}

// The numbers of search and rss items --add, "3,1" or repeated, as whole numbers from 1.
std::vector<int> result_numbers(const std::vector<std::string>& words) {
    std::vector<int> numbers;
    for (const auto& word : words) {
        // Checking first keeps std::stoi from throwing: the word is by then a whole number, and
        // INT_MAX is the largest an int holds. The order typed is kept, so "3,1" gives 3 and then
        // 1.
        if (const auto problem = number_problem("--add", word, {1, INT_MAX})) {
            throw UsageError(*problem);
        }
        numbers.push_back(std::stoi(word));
    }
    return numbers;
}

void add_more_commands(CLI::App& app, Commands& c) {
    auto* move = app.add_subcommand("move", "move tasks to another folder");
    move->add_option("ids", c.ids, "task ids");
    add_match(move, c.match, "also the tasks whose titles match GLOB");
    move->add_option("--dest", c.destination, "the folder, e.g. video/tv")->required();
    c.on(move, [&c] { return move_tasks(c.options, c.ids, c.match, c.destination); });

    auto* schedule = app.add_subcommand(
        "schedule", "show whether the download schedule is on, or switch it on or off");
    schedule->add_option("state", c.schedule, "on or off")->check(CLI::IsMember({"on", "off"}));
    schedule->add_option("--emule", c.emule, "the eMule schedule too: on or off")
        ->check(CLI::IsMember({"on", "off"}));
    c.on(schedule, [&c] {
        // "schedule --emule on" alone is refused, because set_schedule needs a state for the main
        // schedule as well.
        if (c.schedule.empty() && !c.emule.empty()) {
            throw UsageError("give the schedule's state: on or off");
        }
        if (c.schedule.empty()) return show_schedule(c.options);
        return set_schedule(c.options, c.schedule == "on", on_or_off(c.emule));
    });

    auto* search = app.add_subcommand(
        "search",
        "search torrents with the NAS's engines; Ctrl-C stops waiting (the search is cleaned on "
        "the NAS however it ends)");
    search->add_option("keyword", c.searching.keyword, "what to search for");
    add_number(search, "--limit", c.searching.limit, {1, INT_MAX}, "show at most N results");
    add_number(search, "--timeout", c.searching.timeout, {1, 3600, "seconds", false},
               "stop waiting for the engines after SECONDS and show what came (after search "
               "this is the search's, not the network's)")
        ->capture_default_str();
    // TakeAll overrides the TakeLast default that run sets for every option. With it "--add 3,1
    // --add 5" gives the three words 3, 1 and 5; without it the earlier ones would be lost.
    search
        ->add_option("--add", c.add_numbers,
                     "add the results of these numbers, as the table counts them (N[,N...]); "
                     "without it, on a terminal, the numbers are asked for at the end. A second "
                     "run is a new search, whose numbering may differ on a real NAS")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("N");
    search->add_option("--dest", c.searching.destination, "destination folder for --add");
    search->add_flag("--engines", c.searching.engines, "list the search engines");
    c.on(search, [&c] {
        // The numbers are converted when the work runs, so a bad one raises its UsageError inside
        // run's second try block, still before the search starts.
        c.searching.add = result_numbers(c.add_numbers);
        // The namespace is needed because the local variable `search` hides the function of that
        // name.
        return synods_cli::search(c.options, c.searching);
    });

    auto* rss = app.add_subcommand("rss", "list the RSS sites, refresh them, list their items");
    rss->require_subcommand(0, 1);
    rss->allow_extras();  // a word that names no subcommand is ours to name
    rss->callback([&c] {
        // Works as for destination: a bare "rss" lists the sites, and the work of refresh or items
        // wins whichever callback runs first.
        if (!c.run) c.run = [&c] { return list_rss_sites(c.options); };
    });
    auto* refresh = rss->add_subcommand("refresh", "fetch a site's feed again");
    refresh->add_option("site", c.feed.site, "site id, or all")->required();
    c.on(refresh, [&c] { return refresh_rss(c.options, c.feed.site); });
    auto* items = rss->add_subcommand("items", "list a site's items, and add them");
    items->add_option("site", c.feed.site, "site id")->required();
    add_match(items, c.feed.match, "only the items whose titles match GLOB");
    // TakeAll is needed here for the same reason as in search: repeated --add options add up
    // instead of the last one winning.
    items
        ->add_option("--add", c.add_numbers,
                     "add the items of these numbers, as the list counts them (N[,N...])")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("N");
    items->add_flag("--all", c.feed.all, "add every item listed (with --match, those matching)");
    items->add_flag("--again", c.feed.again,
                    "add items whose link is already a task's too (else they are skipped)");
    items->add_option("--dest", c.feed.destination, "destination folder for --add and --all");
    c.on(items, [&c] {
        c.feed.add = result_numbers(c.add_numbers);
        return rss_items(c.options, c.feed);
    });
}

// The first word that names no command, when parsing stopped on it.
std::string unknown_command(const CLI::App& app) {
    // Once a command has been recognised, a stray word is not a mistyped command;
    // unknown_subcommand or the general message deals with it.
    if (!app.get_subcommands().empty()) return "";
    for (const std::string& arg : app.remaining()) {
        // Words that start with '-' are skipped, so for "--bogus lsit" the message is about
        // "lsit".
        if (!arg.empty() && arg[0] != '-') return arg;
    }
    return "";
}

// The names of a command's subcommands, in their order.
std::vector<std::string> names_of(const CLI::App& command) {
    std::vector<std::string> names;
    // With an empty filter CLI11 returns every subcommand that is defined; without an argument it
    // would return only those found on the command line.
    for (const CLI::App* inner : command.get_subcommands({})) names.push_back(inner->get_name());
    return names;
}

// "unknown command 'rss itmes' (did you mean 'rss items'?)": `path` the words before it.
std::string unknown_command_message(const std::string& path, const std::string& word,
                                    const CLI::App& parent) {
    const std::string named = path.empty() ? word : path + " " + word;
    // The word is compared with its siblings alone, and the path is put before the suggestion too,
    // so that what is shown can be typed as it stands.
    const std::optional<std::string> near = nearest_word(word, names_of(parent));
    return "unknown command '" + named + "'" +
           (near ? " (did you mean '" + (path.empty() ? *near : path + " " + *near) + "'?)" : "");
}

// The command that these words name ("rss", "items"), or UsageError naming the first that
// names none.
CLI::App* command_named(CLI::App& app, const std::vector<std::string>& words) {
    CLI::App* command = &app;
    std::string path;
    for (const std::string& word : words) {
        CLI::App* inner = nullptr;
        for (CLI::App* candidate : command->get_subcommands({})) {
            if (candidate->get_name() == word) inner = candidate;
        }
        // This also catches a word too many: "list" has no subcommands, so "help list all" reports
        // the unknown command 'list all', without a suggestion. An empty list of words would
        // return the app itself.
        if (inner == nullptr) throw UsageError(unknown_command_message(path, word, *command));
        path += (path.empty() ? "" : " ") + word;
        command = inner;
    }
    return command;
}

// The first word after a command with subcommands that names none of them ("rss itmes"), as
// a usage message; "" when there is none. The commands with subcommands take extras so that
// such a word is left for this to name.
std::string unknown_subcommand(const CLI::App& app) {
    std::string path;
    const CLI::App* command = &app;
    while (true) {
        // Without an argument this returns the subcommands found on the command line, so the loop
        // follows the chosen path down to its deepest command, building "rss items" on the way.
        const auto chosen = command->get_subcommands();
        if (chosen.empty()) break;
        command = chosen.front();
        path += (path.empty() ? "" : " ") + command->get_name();
    }
    // When no command was chosen, unknown_command deals with the word. When the deepest command
    // has no subcommands, as for "rss items 5 more", an extra word is no mistyped name and is left
    // to the general message in run.
    if (command == &app || command->get_subcommands({}).empty()) return "";
    // An extra word falls through to the tool's own extras.
    for (const CLI::App* holder : {command, &app}) {
        for (const std::string& arg : holder->remaining()) {
            // For "rss itmes" the loop above ends at rss with the path "rss", and "itmes" is the
            // first leftover word that is not an option.
            if (!arg.empty() && arg[0] != '-') return unknown_command_message(path, arg, *command);
        }
    }
    return "";
}

// `synods help [COMMAND [SUBCOMMAND]]`: the help of the tool or of one command.
void add_help_command(CLI::App& app, Commands& c) {
    auto* help = app.add_subcommand("help", "print the help of synods or of one command");
    help->add_option("command", c.words, "command, and subcommand (help rss items)");
    help->callback([&app, &c] {
        c.run = [&app, &c] {
            if (c.words.empty()) {
                // app.help() would give the help of the command running: this one.
                print_help(app.get_formatter()->make_help(&app, app.get_name(),
                                                          CLI::AppFormatMode::Normal));
                return kOk;
            }
            CLI::App* command = command_named(app, c.words);
            std::string prefix = app.get_name();
            // The last word is left out because CLI11's help() adds the command's own name to the
            // prefix: for "help rss items" the prefix is "synods rss" and the usage line shows
            // "synods rss items".
            for (std::size_t i = 0; i + 1 < c.words.size(); ++i) prefix += " " + c.words[i];
            print_help(command->help(prefix));
            return kOk;
        };
    });
}

// `synods completion bash|zsh`: the script, from the commands and options as they are.
void add_completion_command(CLI::App& app, Commands& c) {
    auto* completion =
        app.add_subcommand("completion", "print the shell completion script for bash or zsh");
    completion->add_option("shell", c.id, "bash or zsh")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh"}));
    completion->callback([&app, &c] {
        c.run = [&app, &c] {
            // The tree is built when the work runs, not here at registration, so it takes in every
            // command and option that run has added by then.
            std::cout << completion_script(c.id, completion_tree(app));
            return kOk;
        };
    });
}

// Works in two stages: the first parses the command line and settles the settings, the second runs
// the stored work. Faults of the first stage end as usage errors before any command has started.
int run(int argc, char** argv) {
    CLI::App app{"synods: control a NAS's Download Station", "synods"};
    // A repeated option takes its last value, as in curl and git (set before any is added).
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("-V,--version", version_text());
    // Exactly one command per run; the fields that commands share in Commands depend on it.
    app.require_subcommand(1);
    app.allow_extras();  // so that an unknown command is ours to name
    app.fallthrough();   // options of the tool after the command too
    app.footer(help_epilog());
    // The callbacks and the stored work refer to this object and to `app`, so both must live,
    // unmoved, until commands.run() has returned.
    Commands commands;
    std::string profile;
    std::string config;
    const Given given = add_connection_options(app, commands.options, profile, config);
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose,
                 "write each HTTP exchange to standard error (method, path with the session id "
                 "and secrets masked, status, size, time), as SYNODS_TRACE=1 does");
    // CLI11 copies the option defaults and the fall-through setting into a subcommand when it is
    // created, so these calls must come after the settings above.
    add_task_commands(app, commands);
    add_server_commands(app, commands);
    add_more_commands(app, commands);
    add_service_commands(app, commands.run, {commands.options, commands.nases, profile, verbose});
    add_help_command(app, commands);
    add_completion_command(app, commands);
    name_global_options(app);
    try {
        // Parsing also runs the option checks and the chosen command's callback, so commands.run
        // is set when this returns.
        app.parse(argc, argv);
        // Before the first call that reaches the network: the library reads it there.
        if (verbose) setenv("SYNODS_TRACE", "1", 1);
        // The checks go from the most specific message to the most general. "rss itmes" is
        // answered with a suggestion by the second, while "list --bogus" passes the first two and
        // ends in the plain list of unexpected arguments.
        if (const std::string word = unknown_command(app); !word.empty()) {
            return usage_error(unknown_command_message("", word, app));
        }
        if (const std::string message = unknown_subcommand(app); !message.empty()) {
            return usage_error(message);
        }
        if (!app.remaining().empty()) {
            return usage_error("The following arguments were not expected: " +
                               CLI::detail::join(app.remaining(), " "));
        }
        commands.nases = several_nases(app, commands.options, commands.always_tls, given, config);
        resolve_settings(commands.options, given, profile, config);
        // Comes last because it works on the options as resolve_settings leaves them.
        choose_transport(commands.options, commands.always_tls);
    } catch (const CLI::CallForHelp&) {
        // CLI11's help and version signals derive from ParseError, so their handlers must stand
        // before that one or they would be reported as usage errors. app.help() gives the help of
        // the chosen command, so "synods rss --help" is about rss.
        print_help(app.help());
        return kOk;
    } catch (const CLI::CallForAllHelp&) {
        print_help(app.help());
        return kOk;
    } catch (const CLI::CallForVersion&) {
        std::cout << version_text() << '\n';
        return kOk;
    } catch (const CLI::ParseError& e) {
        // Parsing can fail because of a mistyped command: "synods lsit" finds no command, and
        // CLI11 would only say that one is required. Looking at the leftover words first names the
        // real cause.
        if (const std::string word = unknown_command(app); !word.empty()) {
            return usage_error(unknown_command_message("", word, app));
        }
        if (const std::string message = unknown_subcommand(app); !message.empty()) {
            return usage_error(message);
        }
        return usage_error(e.what());
    } catch (const UsageError& e) {
        return usage_error(e.what());
    }
    try {
        // Wrong usage can still surface here, as some checks belong to the work itself: list_tasks
        // checks its status and sort words, and search its --add numbers.
        return commands.run();
    } catch (const UsageError& e) {
        return usage_error(e.what());
    } catch (const Failure& e) {
        std::cerr << "synods: " << terminal_safe(e.what()) << '\n';
        // A Failure brings its own exit code, so it has a handler apart from the general one
        // below, where anything else, such as std::bad_alloc, ends with kFailed.
        return e.exit_code;
    } catch (const std::exception& e) {
        std::cerr << "synods: " << terminal_safe(e.what()) << '\n';
        return kFailed;
    }
}

}  // namespace
}  // namespace synods_cli

int main(int argc, char** argv) {
    return synods_cli::run(argc, argv);
}
