// The command line read into the tree of commands, options and words the scripts complete.
#include "completion_tree.h"

#include <CLI/CLI.hpp>

#include "input.h"
#include "task_view.h"

namespace synods_cli {
namespace {

// What an option's value completes to, by the option's name.
void add_values(CompletedOption& option) {
    const std::string& name = option.name;
    if (name == "--profile") {
        option.values = Values::profiles;
    } else if (name == "--config" || name == "--password-file" || name == "--file") {
        option.values = Values::files;
    } else if (name == "--status") {
        option.values = Values::word_list;
        option.words = {"all"};
        // Both calls must return the same container, or begin and end would not form a range.
        option.words.insert(option.words.end(), status_words().begin(), status_words().end());
    } else if (name == "--sort") {
        option.values = Values::words;
        option.words = sort_fields();
    } else if (name == "--emule") {
        option.values = Values::words;
        option.words = {"on", "off"};
    }
}

std::vector<CompletedOption> options_of(const CLI::App& app) {
    std::vector<CompletedOption> out;
    for (const CLI::Option* option : app.get_options()) {
        // Positionals have no dashed name to offer; add_words supplies their words by command path
        // instead.
        if (option->get_positional()) continue;
        for (const auto& names : {option->get_snames(), option->get_lnames()}) {
            for (const auto& name : names) {
                // CLI11 keeps names without dashes, so v becomes -v and status becomes --status,
                // each name with an entry of its own. An option that expects no values counts as a
                // flag and skips add_values.
                CompletedOption completed{(name.size() == 1 ? "-" : "--") + name,
                                          option->get_description(),
                                          option->get_expected_max() > 0,
                                          Values::none,
                                          {}};
                if (completed.takes_value) add_values(completed);
                out.push_back(std::move(completed));
            }
        }
    }
    return out;
}

// The words a command takes, by its path: those known in advance.
void add_words(CompletedCommand& command, const std::string& path) {
    // Paths here have no leading slash, so schedule matches just the top-level command, not one
    // nested under another.
    if (path == "schedule") {
        command.values = Values::words;
        command.words = {"on", "off"};
    } else if (path == "completion") {
        command.values = Values::words;
        // Keep these the same as the names completion_script accepts.
        command.words = {"bash", "zsh"};
    } else if (path == "add-torrent") {
        command.values = Values::files;
    }
}

CompletedCommand tree_of(const CLI::App& app, const std::string& path) {
    CompletedCommand command{app.get_name(), app.get_description(), options_of(app), {}, {}, {}};
    add_words(command, path);
    // The empty filter lists every defined subcommand; without an argument CLI11 returns just
    // those parsed on this run.
    for (const CLI::App* inner : app.get_subcommands({})) {
        // Directly under the root the path is the bare name, such as rss; a level down it is
        // rss/items.
        command.subcommands.push_back(
            tree_of(*inner, (path.empty() ? "" : path + "/") + inner->get_name()));
    }
    return command;
}

}  // namespace

CompletedCommand completion_tree(const CLI::App& app) {
    return tree_of(app, "");
}

}  // namespace synods_cli
