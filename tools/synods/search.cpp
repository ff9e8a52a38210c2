// synods search: the NAS's torrent search, waited on with a live line, shown as a table,
// and the results chosen added as tasks. The search is cleaned on the NAS however the
// command ends: finished, timed out, failed or interrupted.
#include <synods.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>

#include "cli.h"
#include "entries.h"
#include "feeds_view.h"
#include "format.h"
#include "input.h"
#include "json_read.h"
#include "terminal.h"

namespace synods_cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPollInterval = 1.0;

// A search started on the NAS, cleaned when this goes out of scope. A failure to clean is
// said, but does not change how the command ends.
class StartedSearch {
  public:
    explicit StartedSearch(std::string id) : id_(std::move(id)) {}
    ~StartedSearch() {
        if (ds_search_clean(id_.c_str()) != 0) {
            std::cerr << "synods: the search " << terminal_safe(id_)
                      << " was not cleaned on the NAS: " << terminal_safe(ds_last_error()) << '\n';
        }
    }
    StartedSearch(const StartedSearch&) = delete;
    StartedSearch& operator=(const StartedSearch&) = delete;

    const char* id() const { return id_.c_str(); }

  private:
    std::string id_;
};

// The line on stderr that says how the search goes, while stderr is a terminal.
class LiveLine {
  public:
    LiveLine() : shown_(isatty(STDERR_FILENO) != 0) {}
    ~LiveLine() { clear(); }
    LiveLine(const LiveLine&) = delete;
    LiveLine& operator=(const LiveLine&) = delete;

    void show(const std::string& line) {
        if (!shown_) return;
        std::cerr << '\r' << fit(line, std::max<std::size_t>(terminal_width(), 1) - 1) << "\x1b[K"
                  << std::flush;
        drawn_ = true;
    }
    void clear() {
        if (drawn_) std::cerr << "\r\x1b[K" << std::flush;
        drawn_ = false;
    }

  private:
    static std::size_t terminal_width() {
        const std::size_t columns = terminal_size().columns;
        return columns > 0 ? columns : 80;
    }

    bool shown_;
    bool drawn_ = false;
};

enum class Ending { finished, timed_out, interrupted };

struct Outcome {
    std::string text;  // the last results the NAS gave
    Ending ending = Ending::finished;
};

// Polls about once a second until the NAS says the search is finished, the timeout passes
// or a stop is asked for. A failure of the NAS ends the command, except when it came of the
// stop itself (a network wait that the signal ended).
Outcome wait_for_results(const StartedSearch& search, const SearchSettings& settings) {
    const auto start = Clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    LiveLine live;
    Outcome outcome;
    while (true) {
        const char* text = ds_search_results(search.id(), 0, settings.limit);
        if (SignalWatch::stop_requested()) {
            outcome.ending = Ending::interrupted;
            break;
        }
        outcome.text = checked(text);
        const Doc doc = parse_json(text);
        yyjson_val* root = yyjson_doc_get_root(doc.get());
        if (yyjson_get_bool(yyjson_obj_get(root, "finished"))) break;
        const double left = settings.timeout - elapsed();
        if (left <= 0) {
            outcome.ending = Ending::timed_out;
            break;
        }
        live.show(search_progress_line(settings.keyword, count_member(root, "total"),
                                       static_cast<std::int64_t>(elapsed())));
        nap(std::min(kPollInterval, left));
        if (SignalWatch::stop_requested()) {
            outcome.ending = Ending::interrupted;
            break;
        }
    }
    return outcome;
}

// Each number from 1 to the count of results shown.
void check_numbers(const std::vector<int>& numbers, std::size_t shown) {
    for (const int number : numbers) {
        if (number < 1 || static_cast<std::size_t>(number) > shown) {
            throw Failure("no result number " + std::to_string(number) + " (" +
                          std::to_string(shown) + " shown)");
        }
    }
}

void add_chosen(Adder& adder, const std::vector<yyjson_val*>& items,
                const std::vector<int>& numbers, const std::string& destination) {
    check_numbers(numbers, items.size());
    for (const int number : numbers) {
        yyjson_val* item = items[static_cast<std::size_t>(number - 1)];
        const std::string title = text_member(item, "title");
        adder.add(text_member(item, "dlurl"), destination, title, title);
    }
}

// On a terminal, the numbers of the results to add from this very search (a second run is
// a new search, whose numbering may differ); none on Enter, at the end of input or on a stop.
std::vector<int> ask_for_numbers(std::size_t shown) {
    while (true) {
        std::cout << "Add which results? (numbers, Enter for none) " << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer) || SignalWatch::stop_requested()) {
            std::cout << '\n';
            return {};
        }
        const std::optional<std::vector<int>> numbers = number_list(answer);
        if (!numbers) {
            std::cout << "Numbers from 1 to " << shown << ", parted by commas or blanks.\n";
            continue;
        }
        if (std::all_of(numbers->begin(), numbers->end(),
                        [&](int n) { return static_cast<std::size_t>(n) <= shown; })) {
            return *numbers;
        }
        std::cout << "There are " << shown << " results.\n";
    }
}

bool asks_for_numbers(const Options& options) {
    return !options.json && isatty(STDIN_FILENO) != 0 && output_is_terminal();
}

int list_engines(const Options& options) {
    NasLogin login(options);
    return print_result(options, checked(ds_search_modules()), render_engines);
}

}  // namespace

int search(const Options& options, const SearchSettings& settings) {
    if (settings.engines) {
        if (!settings.keyword.empty()) throw UsageError("--engines takes no keyword");
        return list_engines(options);
    }
    if (settings.keyword.empty()) throw UsageError("give a keyword, or --engines");
    NasLogin login(options);
    // Ctrl-C ends the wait, not the process, so that the search is still cleaned.
    SignalWatch signals;
    const StartedSearch started(checked(ds_search_start(settings.keyword.c_str())));
    const Outcome outcome = wait_for_results(started, settings);
    if (outcome.text.empty()) return SignalWatch::stop_exit_code();  // before any results came
    const Doc doc = parse_json(outcome.text.c_str());
    const std::vector<yyjson_val*> items = search_items_by_seeds(yyjson_doc_get_root(doc.get()));
    if (outcome.ending == Ending::timed_out) {
        std::cerr << "synods: the search had not finished after " << settings.timeout
                  << " s; these are the results so far\n";
    }
    Adder adder(options.json);
    if (!options.json) std::cout << render_search_table(items, terminal_size().columns);
    if (outcome.ending == Ending::interrupted) return SignalWatch::stop_exit_code();
    std::cout << std::flush;
    // The output closed (a reader such as `head -1` left): nothing more is done.
    if (SignalWatch::stop_requested()) return SignalWatch::stop_exit_code();
    std::vector<int> numbers = settings.add;
    if (numbers.empty() && !items.empty() && asks_for_numbers(options)) {
        numbers = ask_for_numbers(items.size());
        if (SignalWatch::stop_requested()) return SignalWatch::stop_exit_code();
    }
    add_chosen(adder, items, numbers, settings.destination);
    if (options.json) {
        std::cout << (!settings.add.empty()
                          ? "{\"results\":" + outcome.text + ",\"added\":" + adder.json() + "}"
                          : outcome.text)
                  << '\n'
                  << std::flush;
    }
    if (SignalWatch::stop_requested()) return SignalWatch::stop_exit_code();
    return adder.exit_code();
}

}  // namespace synods_cli
