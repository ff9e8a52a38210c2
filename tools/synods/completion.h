// Shell completion scripts for bash and zsh, made from the command line's own description so
// that they name every command, subcommand, option and value there is.
#pragma once

#include <string>
#include <vector>

namespace synods_cli {

// What the word after an option, or a command's word, completes to.
enum class Values {
    none,      // nothing known: no offer
    files,     // file names
    profiles,  // the section names of the config file (that of --config when given)
    words,     // one of `words`
    word_list  // words parted by commas ("downloading,waiting"), each one of `words`
};

struct CompletedOption {
    std::string name;  // "--status", "-v"
    std::string help;
    bool takes_value = false;
    Values values = Values::none;
    std::vector<std::string> words;
};

struct CompletedCommand {
    std::string name;
    std::string help;
    std::vector<CompletedOption> options;
    std::vector<CompletedCommand> subcommands;
    Values values = Values::none;  // of its own words (schedule: on or off)
    std::vector<std::string> words;
};

// The script for `shell` ("bash" or "zsh") for the tool `root` (its name, global options and
// commands); "" for another shell. Both run the same function, `_synods_offers CUR WORD...`,
// which prints the offers for CUR after the words before it, one per line, and returns 2
// when file names are what fits.
std::string completion_script(const std::string& shell, const CompletedCommand& root);

}  // namespace synods_cli
