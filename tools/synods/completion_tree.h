// The tool's command line as the completion scripts take it: every command and subcommand,
// their options, and what their values and words complete to.
#pragma once

#include "completion.h"

namespace CLI {
class App;
}

namespace synods_cli {

CompletedCommand completion_tree(const CLI::App& app);

}  // namespace synods_cli
