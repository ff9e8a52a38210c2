// The bash and zsh completion scripts, made from the command line's own description.
#include "completion.h"

#include <map>
#include <utility>

namespace synods_cli {
namespace {

// Words as the shell reads them, inside single quotes.
std::string quoted(const std::string& word) {
    std::string out = "'";
    // The shell has no escape inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += " " + quoted(word);
    return out;
}

// The offers for a value or a command's words: a line of the offering function.
std::string offer(Values values, const std::vector<std::string>& words) {
    switch (values) {
        // return leaves _synods_offers itself, and status 2 is how both shell wrappers learn to
        // offer file names.
        case Values::files: return "return 2";
        case Values::profiles: return "_synods_offer \"$cur\" $(_synods_profiles \"$config\")";
        case Values::words: return "_synods_offer \"$cur\"" + joined(words);
        // Typing downloading,wa offers downloading,waiting: the finished part is put back before
        // each match, because the shell replaces the whole word.
        case Values::word_list: return "_synods_offer_list \"$cur\"" + joined(words);
        case Values::none: break;
    }
    return ":";
}

// Filled by walk over the whole tree. The three case strings hold one branch for each command
// path, but valued and value_options go by option name alone, so a name that takes a value under
// one command takes one everywhere in the script.
struct Walked {
    std::vector<std::string> paths;                        // "/rss/items"
    std::map<std::string, const CompletedOption*> valued;  // options whose values are known
    std::vector<std::string> value_options;                // every option that takes a value
    std::string option_cases, word_cases, help_cases;
};

// Goes depth first and hands the same globals down, so each command offers them beside its own
// options. The tool itself has the path "" and gets case branches, but no entry in paths.
void walk(const CompletedCommand& command, const std::string& path,
          const std::vector<CompletedOption>& globals, Walked& out) {
    std::vector<std::string> options;
    for (const auto* list : {&globals, &command.options}) {
        for (const CompletedOption& option : *list) {
            bool listed = false;
            for (const auto& name : options) listed = listed || name == option.name;
            if (listed) continue;  // -h and --help of the tool and of the command
            options.push_back(option.name);
            if (!option.takes_value) continue;
            // The first option of a name with known values decides for the whole script; one
            // without them leaves the place open for a later one.
            if (out.valued.count(option.name) == 0 && option.values != Values::none) {
                out.valued[option.name] = &option;
            }
            bool known = false;
            for (const auto& name : out.value_options) known = known || name == option.name;
            if (!known) out.value_options.push_back(option.name);
        }
    }
    std::vector<std::string> names;
    for (const CompletedCommand& inner : command.subcommands) names.push_back(inner.name);
    // Quoting keeps the tool's empty path a valid pattern: its branch starts with '') and that of
    // a nested command with '/rss/items').
    const std::string label = "            " + quoted(path) + ") ";
    out.option_cases += label + "_synods_offer \"$cur\"" + joined(options) + " ;;\n";
    out.help_cases += label + "_synods_offer \"$cur\"" + joined(names) + " ;;\n";
    std::string words = names.empty() ? offer(command.values, command.words)
                                      : "_synods_offer \"$cur\"" + joined(names);
    if (!names.empty() && command.values != Values::none) {
        words += "; " + offer(command.values, command.words);
    }
    out.word_cases += label + words + " ;;\n";
    for (const CompletedCommand& inner : command.subcommands) {
        const std::string inner_path = path + "/" + inner.name;
        out.paths.push_back(inner_path);
        walk(inner, inner_path, globals, out);
    }
}

// The function both shells run: plain sh (zsh runs it in sh emulation; no variable is named
// as one of zsh's own, such as path or status).
std::string offers_function(const CompletedCommand& root) {
    Walked walked;
    // The tool's own options go in as globals, so the copy drops them from its top level. The
    // pointers in walked.valued lead into both top and root, which must live until the script text
    // is built.
    CompletedCommand top = root;
    top.options.clear();
    walk(top, "", root.options, walked);
    // Each path gets a space before it and the script adds one after the last, so only whole paths
    // match: at /rss the word items finds /rss/items, but item finds nothing. value_options works
    // the same way.
    std::string paths;
    for (const auto& path : walked.paths) paths += " " + path;
    std::string value_options;
    for (const auto& name : walked.value_options) value_options += " " + name;
    std::string value_cases;
    for (const auto& [name, option] : walked.valued) {
        value_cases +=
            "            " + name + ") " + offer(option->values, option->words) + " ;;\n";
    }
    // _synods_offers replays the words before the cursor, and what they leave set picks the
    // offers, in this order: an option awaiting its value, help, then options or words by whether
    // CUR starts with a dash. After --config my.conf rss items, my.conf is in config and at has
    // grown to /rss and then /rss/items. Words that name no subcommand leave at alone. help counts
    // only before a command, and then just command names are offered.
    return "# The section names of the config file: that of --config, else the default one.\n"
           "_synods_profiles() {\n"
           "    local file=\"$1\" base=\"${XDG_CONFIG_HOME:-}\"\n"
           "    case \"$base\" in /*) ;; *) base=\"$HOME/.config\" ;; esac\n"
           "    [ -n \"$file\" ] || file=\"$base/synods/config\"\n"
           "    [ -r \"$file\" ] || return 0\n"
           "    sed -n "
           "'s/^[[:space:]]*\\[[[:space:]]*\\([A-Za-z0-9._-]*\\)[[:space:]]*\\].*$/\\1/p' "
           "\"$file\"\n"
           "}\n"
           "# The candidates that start with the word typed so far (the first argument).\n"
           "_synods_offer() {\n"
           "    local cur=\"$1\" word\n"
           "    shift\n"
           "    for word in \"$@\"; do\n"
           "        case \"$word\" in \"$cur\"*) printf '%s\\n' \"$word\" ;; esac\n"
           "    done\n"
           "}\n"
           "# The same for the last of words parted by commas.\n"
           "_synods_offer_list() {\n"
           "    local cur=\"$1\" before=\"\" word\n"
           "    shift\n"
           "    case \"$cur\" in *,*) before=\"${cur%,*},\"; cur=\"${cur##*,}\" ;; esac\n"
           "    for word in \"$@\"; do\n"
           "        case \"$word\" in \"$cur\"*) printf '%s\\n' \"$before$word\" ;; esac\n"
           "    done\n"
           "}\n"
           "# _synods_offers CUR WORD...: the offers for CUR after the words between the tool's\n"
           "# name and it, one per line; status 2 when file names fit.\n"
           "_synods_offers() {\n"
           "    [ -n \"${ZSH_VERSION:-}\" ] && emulate -L sh\n"
           "    local cur=\"$1\" at=\"\" help=\"\" config=\"\" value_of=\"\" word\n"
           "    shift\n"
           "    for word in \"$@\"; do\n"
           "        if [ -n \"$value_of\" ]; then\n"
           "            [ \"$value_of\" = --config ] && config=\"$word\"\n"
           "            value_of=\"\"\n"
           "            continue\n"
           "        fi\n"
           "        case \"$word\" in\n"
           "            --*=*) continue ;;\n"
           "            -*)\n"
           "                case \"" +
           value_options +
           " \" in *\" $word \"*) value_of=\"$word\" ;; esac\n"
           "                continue ;;\n"
           "        esac\n"
           "        if [ -z \"$at$help\" ] && [ \"$word\" = help ]; then help=1; continue; fi\n"
           "        case \"" +
           paths +
           " \" in *\" $at/$word \"*) at=\"$at/$word\" ;; esac\n"
           "    done\n"
           "    if [ -n \"$value_of\" ]; then\n"
           "        case \"$value_of\" in\n" +
           value_cases +
           "        esac\n"
           "        return 0\n"
           "    fi\n"
           "    if [ -n \"$help\" ]; then\n"
           "        case \"$at\" in\n" +
           walked.help_cases +
           "        esac\n"
           "        return 0\n"
           "    fi\n"
           "    case \"$cur\" in\n"
           "        -*)\n"
           "            case \"$at\" in\n" +
           walked.option_cases +
           "            esac ;;\n"
           "        *)\n"
           "            case \"$at\" in\n" +
           walked.word_cases +
           "            esac ;;\n"
           "    esac\n"
           "}\n";
}

std::string bash_script(const CompletedCommand& root) {
    // offers is declared before it is assigned, because local with an assignment returns its own
    // status and would lose the 2. For synods rss it, COMP_CWORD is 2, so the slice passes rss
    // alone. Without the -n test, an empty here-string would still give one empty candidate.
    return "# bash completion for synods\n" + offers_function(root) +
           "_synods() {\n"
           "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" offers status\n"
           "    offers=\"$(_synods_offers \"$cur\" \"${COMP_WORDS[@]:1:COMP_CWORD-1}\")\"\n"
           "    status=$?\n"
           "    COMPREPLY=()\n"
           "    if [ \"$status\" -eq 2 ]; then\n"
           "        compopt -o filenames 2>/dev/null\n"
           "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "    elif [ -n \"$offers\" ]; then\n"
           "        mapfile -t COMPREPLY <<<\"$offers\"\n"
           "    fi\n"
           "}\n"
           "complete -F _synods synods\n";
}

std::string zsh_script(const CompletedCommand& root) {
    // #compdef must be on the first line for compinit to bind the file to synods. words counts
    // from 1, the tool's name, so the earlier words start at 2. The last line calls _synods
    // because an autoloaded file is the body of the first call, which would otherwise only define
    // functions.
    return "#compdef synods\n"
           "# zsh completion for synods\n" +
           offers_function(root) +
           "_synods() {\n"
           "    local offers ret\n"
           "    offers=\"$(_synods_offers \"${words[CURRENT]}\" \"${(@)words[2,CURRENT-1]}\")\"\n"
           "    ret=$?\n"
           "    if (( ret == 2 )); then\n"
           "        _files\n"
           "    elif [[ -n $offers ]]; then\n"
           "        compadd -- \"${(@f)offers}\"\n"
           "    fi\n"
           "}\n"
           "_synods \"$@\"\n";
}

}  // namespace

std::string completion_script(const std::string& shell, const CompletedCommand& root) {
    if (shell == "bash") return bash_script(root);
    if (shell == "zsh") return zsh_script(root);
    return "";
}

}  // namespace synods_cli
