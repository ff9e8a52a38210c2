// docs/cli.md's table of exit codes held to the tool's own table, which the help is made from.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "exit_codes.h"

namespace {

// The rows of the table that follows the "| Code | When |" head, up to its first other line.
std::string documented_rows(const std::string& markdown) {
    std::istringstream in(markdown);
    std::string line;
    while (std::getline(in, line) && line != "| Code | When |") {
    }
    std::string rows;
    if (!std::getline(in, line) || line != "|---|---|") return rows;
    while (std::getline(in, line) && line.rfind("| ", 0) == 0) rows += line + '\n';
    return rows;
}

TEST(Docs, ExitCodesAreTheToolsOwn) {
    std::ifstream in(SYNODS_DOCS_CLI);
    ASSERT_TRUE(in) << SYNODS_DOCS_CLI;
    std::ostringstream markdown;
    markdown << in.rdbuf();
    std::string rows;
    for (const synods_cli::ExitCode& exit_code : synods_cli::kExitCodes) {
        rows += "| " + std::to_string(exit_code.code) + " | " + exit_code.when + " |\n";
    }
    EXPECT_EQ(documented_rows(markdown.str()), rows)
        << SYNODS_DOCS_CLI << "'s table of exit codes differs from tools/synods/exit_codes.h; "
        << "its rows should read:\n"
        << rows;
}

}  // namespace
