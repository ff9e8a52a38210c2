// `synods completion bash|zsh`: the scripts run in their shells over a table of command
// lines, and what they offer is checked word for word; the man page holds every command.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace {

using cli_test::Outcome;
using cli_test::run;

// A command line as typed: the words after "synods", the last the one being completed.
struct Line {
    // The last word may be empty, which stands for a <TAB> pressed after a blank. "@DIR@" and
    // "@OTHER@" are filled in by placed() before a shell sees them.
    std::vector<std::string> words;
    // Compared as one string, so the order and the single blanks count; an empty string means that
    // nothing may be offered.
    std::string offers;  // parted by blanks, in order
};

// Expected after a bare "synods" and again after "synods help", in this order.
const std::string kCommands =
    "list show pause resume delete pause-all resume-all clear-completed add add-torrent wait "
    "watch info stats config speed-limit destination shares folders ping cert move schedule "
    "search rss mcp exporter help completion";

// Both shells run these same rows, and row i is held against the i-th line a shell prints. Rows
// such as "--json --host nas rss" check that an option's value ("nas") is not taken for the
// command.
const std::vector<Line> kLines = {
    {{""}, kCommands},
    {{"li"}, "list"},
    {{"--profile", ""}, "home office"},
    {{"--profile", "o"}, "office"},
    {{"--config", "@OTHER@", "--profile", ""}, "lab"},
    {{"list", "--profile", ""}, "home office"},
    {{"--json", "--host", "nas", "rss", ""}, "refresh items"},
    {{"rss", "i"}, "items"},
    {{"rss", "items", "1", "--a"}, "--add --all --again"},
    {{"rss", "items", "1", "--m"}, "--match"},
    {{"rss", "items", "1", "--d"}, "--dest"},
    {{"schedule", ""}, "on off"},
    {{"schedule", "on", "--emule", ""}, "on off"},
    {{"help", ""}, kCommands},
    {{"help", "rss", ""}, "refresh items"},
    {{"help", "destination", ""}, "get set"},
    {{"completion", ""}, "bash zsh"},
    {{"destination", ""}, "get set"},
    {{"list", "--status", ""},
     "all waiting downloading paused finishing finished hash_checking seeding "
     "filehosting_waiting extracting error"},
    {{"list", "--status", "downloading,p"}, "downloading,paused"},
    {{"list", "--sort", ""}, "id title status size progress down up eta created"},
    {{"list", "--sort", "s"}, "status size"},
    {{"list", "--r"}, "--remember-device --reverse"},
    {{"search", "x", "--"},
     "--help --version --host --port --user --password-file --timeout --https --pin --otp "
     "--remember-device --profile --config --json --verbose --limit --add --dest --engines"},
    {{"watch", "--e"}, "--exit-when-done"},
    {{"mcp", "--rea"}, "--read-only"},
    {{"exporter", "--s"}, "--scrape-timeout"},
    {{"exporter", "--no"}, "--no-task-metrics"},
    {{"exporter", "--l"}, "--listen"},
    {{"wait", "--p"}, "--port --password-file --pin --profile --paused-ok"},
    {{"delete", "--f"}, "--force"},
    {{"add", "--f"}, "--file"},
    {{"list", "--sort", "id", "--match", "*", ""}, ""},  // task ids are the NAS's
    {{"--timeout", ""}, ""},
    {{"add-torrent", "@DIR@/t"}, "@DIR@/two.torrent"},
    {{"add", "--file", "@DIR@/t"}, "@DIR@/two.torrent"},
};

// Gives each test its own directory with two configs and a torrent file, which the rows on
// profiles and paths complete against.
class CliCompletion : public ::testing::Test {
  protected:
    CliCompletion() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/synods-completion-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::create_directories(dir_ + "/xdg/synods");
        // The blanks and the comment around "[ office ]" check that a profile is found however its
        // header is spaced. The temporary stream closes at the end of the statement, so the file
        // is complete before a shell reads it.
        std::ofstream(dir_ + "/xdg/synods/config")
            << "user = admin\n[home]\nhost = nas.local\n  [ office ]  # at work\nhost = b\n";
        std::ofstream(dir_ + "/other") << "[lab]\n";
        // The one name in the directory that starts with "t", so "@DIR@/t" has a single match.
        std::ofstream(dir_ + "/two.torrent") << "d4:infodee";
    }
    ~CliCompletion() override { std::filesystem::remove_all(dir_); }

    std::string script(const std::string& shell) {
        const Outcome o = run({SYNODS_CLI, "completion", shell});
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so compiles
        // only in a void function.
        EXPECT_EQ(o.exit_code, 0) << o.err;
        const std::string path = dir_ + "/" + shell + ".sh";
        std::ofstream(path) << o.out;
        return path;
    }

    // Used on typed words and expected offers alike, so both sides name the same directory:
    // "@DIR@/t" becomes dir_ + "/t".
    std::string placed(std::string text) const {
        // The first pair is spelled out because the list's element type is deduced from it; the
        // second, bare braces, is then converted to that type.
        for (const auto& [mark, value] :
             {std::pair<std::string, std::string>{"@DIR@", dir_}, {"@OTHER@", dir_ + "/other"}}) {
            // Each search starts again at the front, which ends because neither value contains a
            // mark.
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
                text.replace(at, mark.size(), value);
            }
        }
        return text;
    }

    // Keeps an empty word as an argument and "*" from being expanded by the shell. Nothing is
    // escaped, so a word must not hold a single quote itself.
    static std::string single_quoted(const std::string& word) { return "'" + word + "'"; }

    // The offers for every line of the table, a line each, through `ask` (a shell function
    // that takes the words and prints the offers parted by blanks).
    std::vector<std::string> offers(const std::string& shell, const std::string& preamble) {
        // One shell runs the whole table: the preamble defines `ask`, then each row adds one call,
        // so `ask` must print exactly one line per call, even when it has no offers.
        std::string driver = preamble;
        for (const Line& line : kLines) {
            driver += "ask";
            for (const auto& word : line.words) driver += " " + single_quoted(placed(word));
            driver += "\n";
        }
        // Pointing XDG_CONFIG_HOME at the fixture makes "home office" the profiles on offer,
        // whatever config the user running the tests has.
        const Outcome o =
            run({"/usr/bin/" + shell, "-c", driver}, {"XDG_CONFIG_HOME=" + dir_ + "/xdg"});
        EXPECT_EQ(o.exit_code, 0) << o.err;
        std::vector<std::string> lines;
        // Empty lines are kept, since they are the answer of a row without offers: "a\n\nb\n"
        // gives "a", "" and "b".
        for (std::size_t at = 0, end; (end = o.out.find('\n', at)) != std::string::npos;
             at = end + 1) {
            lines.push_back(o.out.substr(at, end - at));
        }
        return lines;
    }

    void expect_table(const std::string& shell, const std::vector<std::string>& got) {
        // Stops before the loop indexes `got`; a line too many or too few would also pair every
        // later row with the wrong answer.
        ASSERT_EQ(got.size(), kLines.size()) << shell;
        for (std::size_t i = 0; i < kLines.size(); ++i) {
            std::string typed = "synods";
            for (const auto& word : kLines[i].words) typed += " " + word;
            EXPECT_EQ(got[i], placed(kLines[i].offers)) << shell << ": " << typed << "<TAB>";
        }
    }

    // Absolute and without a trailing slash, so paths are built by adding "/name".
    std::string dir_;
};

// bash runs its completion function as on a <TAB>, with bash-completion loaded as it is on
// Debian.
TEST_F(CliCompletion, BashOffersEveryCommandOptionAndValue) {
    if (access("/usr/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
    // The script is loaded after bash-completion and before the check of its registration; exit 9
    // then shows up as a wrong exit code in offers(). COMP_WORDS[0] is "synods", so $# is the
    // index of the last word: `ask rss i` gives COMP_CWORD=2.
    const std::string preamble =
        "[ -r /usr/share/bash-completion/bash_completion ] && "
        ". /usr/share/bash-completion/bash_completion\n"
        ". " +
        script("bash") +
        "\n"
        "[ \"$(complete -p synods)\" = 'complete -F _synods synods' ] || exit 9\n"
        "ask() {\n"
        "    COMP_WORDS=(synods \"$@\"); COMP_CWORD=$#; COMPREPLY=()\n"
        "    _synods\n"
        "    echo \"${COMPREPLY[*]}\"\n"
        "}\n";
    expect_table("bash", offers("bash", preamble));
}

// zsh runs the same offering function its completion calls, in its own shell.
TEST_F(CliCompletion, ZshOffersTheSame) {
    if (access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "no zsh";
    const std::string path = script("zsh");
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    // zsh's compinit reads this tag from the first line of a completion file to learn which
    // command it serves.
    EXPECT_EQ(first, "#compdef synods");
    // `out` is declared before it is assigned, so that $? is the status of _synods_offers and not
    // of `local`. Status 2 makes `ask` list the files that begin with the word, where (N) turns no
    // match into nothing instead of an error. The lines are then joined by blanks to match the
    // table.
    const std::string preamble =
        "source " + path +
        " 2>/dev/null\n"  // its last line completes, which needs a completion widget
        "ask() {\n"
        "    local cur=\"${@[-1]}\" out\n"
        "    out=\"$(_synods_offers \"$cur\" \"${(@)@[1,-2]}\")\"\n"
        "    if [[ $? -eq 2 ]]; then out=\"$(print -l -- \"$cur\"*(N))\"; fi\n"
        "    print -r -- \"${(j: :)${(@f)out}}\"\n"
        "}\n";
    expect_table("zsh", offers("zsh", preamble));
}

}  // namespace

#ifdef SYNODS_MAN
namespace {

// The subcommands a help text lists ("Subcommands:" then "  NAME  help" lines).
std::vector<std::string> subcommands_in(const std::string& help) {
    std::vector<std::string> names;
    // The leading newline ties the heading to the start of a line; the 14 below is the length of
    // this whole string.
    const std::size_t start = help.find("\nSubcommands:\n");
    // A command without subcommands ends here with an empty list.
    if (start == std::string::npos) return names;
    // Exactly two blanks before the name, so the deeper indented continuation of a wrapped help
    // text is not taken for a command.
    const std::regex line("^  ([a-z][a-z-]*) ");
    // An empty line, where end equals at, closes the list.
    for (std::size_t at = start + 14, end;
         (end = help.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
        std::smatch found;
        const std::string text = help.substr(at, end - at);
        if (std::regex_search(text, found, line)) names.push_back(found[1]);
    }
    return names;
}

// The options a command's help names: "--status", "-h".
std::vector<std::string> options_in(const std::string& help) {
    std::vector<std::string> options;
    // Only an option that opens its line is taken, so "  -h,--help" gives "-h" alone.
    const std::regex option("(^|\n)  (-[a-zA-Z]|--[a-z-]+)");
    // The iterator refers to both `help` and `option`, so the two must outlive the loop.
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.push_back((*it)[2]);
    }
    return options;
}

}  // namespace

// The man page holds every command and subcommand with each of its options, and its footer
// is the version and a date, whole.
TEST(CliMan, EveryCommandWithItsOptionsAndADatedFooter) {
    if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "no man";
    // A fixed width keeps the layout from depending on the terminal the tests run in.
    const Outcome page = run({"/usr/bin/man", "-l", SYNODS_MAN}, {"MANWIDTH=80"});
    ASSERT_EQ(page.exit_code, 0) << page.err;
    const std::string text = page.out;
    // Drops the trailing newlines first, as the text after the last newline would otherwise be
    // empty.
    std::string last = text.substr(0, text.find_last_not_of('\n') + 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_TRUE(std::regex_match(
        last, std::regex("synods 2\\.[0-9]+\\.[0-9]+ +[A-Z][a-z]+ [0-9]{4} +SYNODS\\(1\\)")))
        << last;
    std::vector<std::vector<std::string> > commands;
    // Two levels are walked: the commands, then the subcommands each one's own help lists.
    for (const auto& name : subcommands_in(run({SYNODS_CLI, "help"}).out)) {
        commands.push_back({name});
        for (const auto& inner : subcommands_in(run({SYNODS_CLI, "help", name}).out)) {
            commands.push_back({name, inner});
        }
    }
    // Without this floor, a help text that could not be parsed would leave the loop below nothing
    // to check, and the test would pass.
    ASSERT_GE(commands.size(), 31u);
    for (const auto& words : commands) {
        std::vector<std::string> args = {SYNODS_CLI, "help"};
        args.insert(args.end(), words.begin(), words.end());
        const std::string help = run(args).out;
        const std::string name = "synods " + words[0] + (words.size() > 1 ? " " + words[1] : "");
        // The closing newline keeps "synods pause" from matching the heading of "synods
        // pause-all".
        const std::size_t at = text.find("\n   " + name + "\n");
        ASSERT_NE(at, std::string::npos) << name;
        // The section runs to the next command's heading; the search starts one further on so as
        // not to find this one again. The last section runs to the end of the page.
        const std::size_t end = text.find("\n   synods ", at + 1);
        const std::string part = text.substr(at, end == std::string::npos ? end : end - at);
        for (const auto& option : options_in(help)) {
            EXPECT_NE(part.find(option), std::string::npos) << name << ": " << option;
        }
    }
}
#else
// Keeps the test's name in builds without the page, reported as skipped and not silently absent.
TEST(CliMan, EveryCommandWithItsOptionsAndADatedFooter) {
    GTEST_SKIP() << "no help2man: no man page";
}
#endif
