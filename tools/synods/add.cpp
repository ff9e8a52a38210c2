// synods add: URLs from the command line or a file, each checked and then added as a task.
#include <synods.h>

#include <algorithm>
#include <filesystem>

#include "cli.h"
#include "entries.h"
#include "input.h"
#include "read_file.h"

namespace synods_cli {

namespace {

// A file's text, or Failure when it cannot be read.
std::string text_of(const std::string& file) {
    std::optional<std::string> text = read_file(file);
    if (!text) throw Failure("cannot read " + file);
    return std::move(*text);
}

// What `add` refuses before sending: a torrent file's path (add-torrent uploads it), and
// without --raw anything but a URL of a scheme the NAS takes.
void check_url(const std::string& url, bool raw) {
    if (raw) return;
    const std::string name = lower_case(url);
    const bool torrent_name = name.size() > 8 && name.compare(name.size() - 8, 8, ".torrent") == 0;
    std::error_code error;
    if (torrent_name && !is_url_the_nas_takes(url) &&
        std::filesystem::is_regular_file(url, error)) {
        throw UsageError(url + " is a torrent file: use add-torrent " + url);
    }
    if (!is_url_the_nas_takes(url)) {
        std::string schemes;
        for (const auto& scheme : url_schemes()) schemes += (schemes.empty() ? "" : ", ") + scheme;
        throw UsageError("not a URL the NAS takes: \"" + url + "\" (schemes " + schemes +
                         "; --raw sends it as it is)");
    }
}

}  // namespace

int add_urls(const Options& options, std::vector<std::string> urls, const std::string& file,
             const std::string& destination, bool raw) {
    if (!file.empty()) {
        const auto listed = url_lines(file == "-" ? read_standard_input() : text_of(file));
        urls.insert(urls.end(), listed.begin(), listed.end());
    }
    if (urls.empty()) throw UsageError("no URL given");
    if (std::count(urls.begin(), urls.end(), "") > 0) throw UsageError("a URL is empty");
    for (const auto& url : urls) check_url(url, raw);
    NasLogin login(options);
    Adder adder(options.json);
    for (const auto& url : urls) adder.add(url, destination, url);
    return adder.finish();
}

}  // namespace synods_cli
