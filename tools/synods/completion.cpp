/*
 * Builds shell completion scripts as text from lists of options and commands. completion_script
 * picks the generator by shell name; both generators walk the commands once, gathering their names
 * and one case branch per command, then splice these into a fixed script body. The bash side needs
 * only bare word lists, while the zsh side also carries help text, which first loses the
 * characters that zsh would read as syntax. Names go in as they are, so each must be a plain shell
 * word.
 */
#include "completion.h"

namespace synods_cli {
namespace {

// Gives "" when no option qualifies, which bash_script tests for before it appends a command's
// list.
std::string names(const std::vector<CompletedOption>& options, bool values_only = false) {
    std::string out;
    for (const auto& option : options) {
        if (values_only && !option.takes_value) continue;
        out += (out.empty() ? "" : " ") + option.name;
    }
    return out;
}

std::string bash_script(const std::vector<CompletedOption>& globals,
                        const std::vector<CompletedCommand>& commands) {
    std::string command_names;
    std::string cases;
    // Pools the value-taking options of the globals and of every command, because the generated
    // loop meets options before it knows which command is meant.
    std::string value_options = names(globals, true);
    for (const auto& command : commands) {
        command_names += (command_names.empty() ? "" : " ") + command.name;
        cases += "        " + command.name + ") opts=\"$opts " + names(command.options) + "\" ;;\n";
        const std::string own = names(command.options, true);
        if (!own.empty()) value_options += " " + own;
    }
    // The generated loop looks for the first word that is neither an option nor an option's value.
    // takes_value is padded with spaces so that only whole words match. In "synods --host nas
    // list", with "--host" taking a value, the inner i++ and the loop's own step pass over "nas",
    // and "list" becomes the command.
    return "# bash completion for synods\n"
           "_synods() {\n"
           "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" command=\"\" i word\n"
           "    local takes_value=\" " +
           value_options +
           " \"\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=\"${COMP_WORDS[i]}\"\n"
           "        if [[ \"$takes_value\" == *\" $word \"* ]]; then ((i++)); continue; fi\n"
           "        if [[ \"$word\" != -* ]]; then command=\"$word\"; break; fi\n"
           "    done\n"
           "    if [[ -z \"$command\" && \"$cur\" != -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"" +
           command_names +
           "\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    local opts=\"" +
           names(globals) +
           "\"\n"
           "    case \"$command\" in\n" +
           cases +
           "    esac\n"
           "    if [[ \"$cur\" == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -o default -o bashdefault -F _synods synods\n";
}

// A description as zsh's _arguments and _describe take it: no brackets, colons or quotes.
std::string zsh_text(const std::string& help) {
    std::string out;
    // Only the text before the first ';' or '(' is kept: "Port (default 80)" becomes "Port " here,
    // and "Port" once trailing spaces go.
    for (char c : help.substr(0, help.find_first_of(";("))) {
        if (c == '[' || c == ']' || c == ':' || c == '\'' || c == '\\' || c == '`') continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string zsh_specs(const std::vector<CompletedOption>& options) {
    std::string out;
    for (const auto& option : options) {
        // The leading space lets the result follow "_arguments" or another spec directly. A value
        // option gives " '--port[Port]:value:_default'"; a flag ends after the bracket.
        out += " '" + option.name + "[" + zsh_text(option.help) + "]" +
               (option.takes_value ? ":value:_default" : "") + "'";
    }
    return out;
}

std::string zsh_script(const std::vector<CompletedOption>& globals,
                       const std::vector<CompletedCommand>& commands) {
    std::string described;
    std::string cases;
    for (const auto& command : commands) {
        described += "        '" + command.name + ":" + zsh_text(command.help) + "'\n";
        // The globals are repeated in each branch so that they still complete after the command
        // word.
        cases += "            " + command.name + ") _arguments" + zsh_specs(globals) +
                 zsh_specs(command.options) + " '*:argument:_default' ;;\n";
    }
    return "#compdef synods\n"
           "# zsh completion for synods\n"
           "_synods() {\n"
           "    local curcontext=\"$curcontext\" state line\n"
           "    local -a commands\n"
           "    commands=(\n" +
           described +
           "    )\n"
           "    _arguments -C" +
           zsh_specs(globals) +
           " '1: :->command' '*:: :->argument'\n"
           "    case $state in\n"
           "        command) _describe -t commands 'synods command' commands ;;\n"
           "        argument)\n"
           "            case $line[1] in\n" +
           cases +
           "            esac ;;\n"
           "    esac\n"
           "}\n"
           "_synods \"$@\"\n";
}

}  // namespace

std::string completion_script(const std::string& shell, const std::vector<CompletedOption>& globals,
                              const std::vector<CompletedCommand>& commands) {
    if (shell == "bash") return bash_script(globals, commands);
    if (shell == "zsh") return zsh_script(globals, commands);
    return "";
}

}  // namespace synods_cli
