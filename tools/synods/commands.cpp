/*
 * Carries out commands on tasks, limits, destinations, folders and reports through the library's
 * ds_ functions, and prints either JSON or text for people. Arguments that can be judged locally
 * are checked before a Session is made; then come the library calls and the output. Bad usage
 * throws UsageError and a failed call throws Failure, but commands that handle entries one by one
 * record each outcome as a Result, carry on, and return the exit code of the first failure. The
 * library's error details belong to its last call, so they are read before the next one. Task
 * views point into the Listing they came from, which must outlive them.
 */
#include <synods.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "cli.h"
#include "entries.h"
#include "format.h"
#include "input.h"
#include "json_read.h"
#include "listing.h"
#include "task_view.h"
#include "terminal.h"

namespace synods_cli {
namespace {

void print_json(const std::string& text) {
    std::cout << text << '\n';
}

void print_ok() {
    print_json(R"({"ok":true})");
}

// The library's message for an entry without the entry's own name in front ("Task dbid_9
// pause failed (...)" reads "pause failed (...)" after "dbid_9: ").
std::string without_entry(const std::string& message, const std::string& entry) {
    // The trailing space keeps entry "dbid_1" from matching a message about "dbid_12".
    const std::string named = "Task " + entry + " ";
    return message.rfind(named, 0) == 0 ? message.substr(named.size()) : message;
}

// "edit failed (...)" as "move failed (...)" for an action the API names otherwise.
std::string in_own_words(const TaskAction& action, const std::string& message) {
    // A null api_word means that the message needs no rewording. The word is looked for only at
    // the very start, so the entry's name must have been removed already.
    if (action.api_word == nullptr) return message;
    const std::string api = std::string(action.api_word) + " ";
    return message.rfind(api, 0) == 0 ? action.word + (" " + message.substr(api.size())) : message;
}

// These words appear as "kind" in the JSON output, so changing one changes what scripts read. A
// kind not listed becomes "internal".
const char* kind_word(int kind) {
    switch (kind) {
        case DS_ERR_ARGUMENT: return "argument";
        case DS_ERR_NOT_CONNECTED: return "not_connected";
        case DS_ERR_TRANSPORT: return "transport";
        case DS_ERR_PROTOCOL: return "protocol";
        case DS_ERR_NAS: return "nas";
        case DS_ERR_MEMORY: return "memory";
        default: return "internal";
    }
}

}  // namespace

// Call this straight after the ds_ call it describes, before another call can replace the error
// details. The caller says whether the call succeeded, since the ds_ functions signal that in
// different ways.
Result Result::of_last_call(bool ok) {
    if (ok) return {};
    return {false, ds_last_error(), ds_last_nas_code(), ds_last_error_kind()};
}

// Gives members without braces, for callers to place among their own. A failure with code 405 from
// the NAS gives "ok":false, its message, "code":405 and "kind":"nas"; a failure with code 0 has no
// NAS code and shows null.
std::string result_json(const Result& r) {
    return std::string("\"ok\":") + (r.ok ? "true" : "false") +
           ",\"error\":" + (r.ok ? "null" : json_string(r.error)) +
           ",\"code\":" + (r.ok || r.code == 0 ? "null" : std::to_string(r.code)) +
           ",\"kind\":" + (r.ok ? "null" : json_string(kind_word(r.kind)));
}

void print_entry_failure(const std::string& entry, const std::string& message) {
    // Failures go to standard error, which keeps them out of the results on standard output. An
    // empty entry is shown as a pair of quotes so that the line still names something.
    std::cerr << "synods: " << (entry.empty() ? "\"\"" : terminal_safe(entry)) << ": "
              << terminal_safe(without_entry(message, entry)) << '\n';
}

namespace {

std::string read_file(const std::string& file) {
    if (file == "-") {
        // Reads standard input to its end. Empty input sets the stream's fail bit, but str() still
        // returns an empty string.
        std::ostringstream text;
        text << std::cin.rdbuf();
        return text.str();
    }
    // Binary mode keeps the bytes as they are, with no newline translation.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure("cannot read " + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* destination_or_null(const std::string& destination) {
    // The pointer borrows from `destination`, so the string must outlive the call it is passed to.
    // Null stands for no destination given.
    return destination.empty() ? nullptr : destination.c_str();
}

std::string limit_text(int limit) {
    // Follows the convention of set_speed_limit: -1 gives "unchanged", 0 gives "unlimited" and 500
    // gives "500 KB/s".
    if (limit < 0) return "unchanged";
    if (limit == 0) return "unlimited";
    return std::to_string(limit) + " KB/s";
}

std::string json_nullable(const std::string& text) {
    return text.empty() ? "null" : json_string(text);
}

void check_status_words(const std::string& status) {
    if (const auto word = unknown_status(status)) {
        std::string valid = "all";
        for (const auto& w : status_words()) valid += ", " + w;
        throw UsageError("unknown status \"" + *word + "\" (valid: " + valid + ")");
    }
}

void check_sort_field(const std::string& field) {
    // The comparison ignores case, so list_tasks lower-cases the field again before it sorts. An
    // empty field means no sorting and is accepted.
    if (field.empty() ||
        std::count(sort_fields().begin(), sort_fields().end(), lower_case(field)) > 0) {
        return;
    }
    std::string valid;
    for (const auto& f : sort_fields()) valid += (valid.empty() ? "" : ", ") + f;
    throw UsageError("unknown sort field \"" + field + "\" (valid: " + valid + ")");
}

// Shares and folders share their shape: a list of entries, some columns of each.
int list_entries(const Options& options, const char* text,
                 const std::vector<std::pair<const char*, const char*>>& columns,
                 const char* none) {
    // JSON output passes the library's text through without parsing it.
    if (options.json) {
        print_json(text);
        return kOk;
    }
    // `doc` owns the values that the loop reads, so it must live until the rows are filled.
    const Doc doc = parse_json(text);
    Table table;
    for (const auto& column : columns) table.header.emplace_back(column.first);
    // Iterating over anything but an array yields no entries, so such a reply prints the `none`
    // text.
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_doc_get_root(doc.get()));
    while (yyjson_val* entry = yyjson_arr_iter_next(&iter)) {
        auto& row = table.rows.emplace_back();
        // Each column pairs a heading with the JSON member shown under it; cells follow the order
        // of the headings.
        for (const auto& column : columns)
            row.push_back(terminal_safe(text_member(entry, column.second)));
    }
    std::cout << (table.rows.empty() ? std::string(none) + "\n" : render_table(table));
    return kOk;
}

// A task a command acts on: the ids given, then those of the tasks whose titles match, each
// once. A matched task whose state does not allow the action is skipped, as the bulk commands
// would skip it.
struct Chosen {
    std::string id;
    // True only for a task found by its title. act_on_each forgives a change of state for these,
    // while an id given by the user reports the error.
    bool matched = false;
    std::string skipped;  // why, when skipped
};

std::vector<Chosen> chosen_tasks(const std::vector<std::string>& ids, const std::string& match,
                                 bool (*allows)(const TaskView&)) {
    std::vector<Chosen> chosen;
    std::set<std::string> seen;
    for (const auto& id : ids) {
        // The first appearance of an id wins and the order given is kept.
        if (seen.insert(id).second) chosen.push_back({id, false, ""});
    }
    // Ids alone need no listing; whether they exist or allow the action is left to the call made
    // for each.
    if (match.empty()) return chosen;
    Listing listing = fetch_tasks();
    keep_matching(listing.tasks, match);
    for (const auto& task : listing.tasks) {
        // Copied, because the listing that the view points into ends with this function.
        std::string id(task.id);
        // A task both named and matched stays as the named one, so its state is not checked here.
        // For ids A, A, B and a match on B and C, the result is A, B, C, and only C can be marked
        // skipped.
        if (!seen.insert(id).second) continue;
        const bool allowed = allows == nullptr || allows(task);
        chosen.push_back({std::move(id), true, allowed ? "" : std::string(task.status)});
    }
    return chosen;
}

// The ids of the tasks of a listing, to tell the new ones after an add.
std::set<std::string> ids_of(const std::vector<TaskView>& tasks) {
    // The set owns copies of the ids, so it stays valid without the listing.
    std::set<std::string> ids;
    for (const auto& task : tasks) ids.emplace(task.id);
    return ids;
}

// Among the tasks not in `before` and not taken yet that `fits`, the oldest (for entries
// added one after the other, in their order) or the newest; "" when none.
enum class Pick { oldest, newest };
template <typename Fits>
std::string new_task_id(const std::vector<TaskView>& after, const std::set<std::string>& before,
                        std::set<std::string>& taken, Pick pick, Fits fits) {
    const TaskView* chosen = nullptr;
    for (const auto& task : after) {
        const std::string id(task.id);
        // A task listed before the add, or already given to another entry, cannot be the new one.
        if (before.count(id) > 0 || taken.count(id) > 0 || !fits(task)) continue;
        // On equal times the strict comparison keeps the first task listed and >= takes the last.
        // With times 10, 10, 20, 20, oldest picks the first task and newest the fourth.
        const bool better =
            chosen == nullptr || (pick == Pick::oldest ? task.create_time < chosen->create_time
                                                       : task.create_time >= chosen->create_time);
        if (better) chosen = &task;
    }
    if (chosen == nullptr) return "";
    // Recorded so that a later call with the same set picks a different task.
    taken.emplace(chosen->id);
    return std::string(chosen->id);
}

}  // namespace

void check_task_query(const TaskQuery& query) {
    check_status_words(query.status);
    check_sort_field(query.sort);
}

int list_tasks(const Options& options, const TaskQuery& query) {
    // Checked before the Session is made, so a mistyped word or field is refused without
    // contacting the NAS.
    check_task_query(query);
    Session session(options);
    // Matching, sorting and printing ids need the parsed tasks; JSON without them can use the
    // library's own text.
    if (options.json && query.match.empty() && query.sort.empty() && !query.ids_only) {
        // Unchanged, byte for byte.
        print_json(checked(query.status.empty() ? ds_list_tasks()
                                                : ds_list_tasks_filtered(query.status.c_str())));
        return kOk;
    }
    // `tasks` refers into `listing`, and its views into the listing's document, so `listing` has
    // to stay alive until the output is written.
    Listing listing = fetch_tasks(query.status);
    std::vector<TaskView>& tasks = listing.tasks;
    keep_matching(tasks, query.match);
    order_tasks(tasks, lower_case(query.sort), query.reverse);
    if (query.ids_only) {
        std::string json;
        for (const auto& task : tasks) {
            if (options.json) {
                // The opening bracket comes with the first id, so an empty string after the loop
                // means no tasks and is printed as "[]".
                json += (json.empty() ? "[" : ",") + json_string(std::string(task.id));
            } else {
                std::cout << terminal_safe(task.id) << '\n';
            }
        }
        if (options.json) print_json(json.empty() ? "[]" : json + "]");
    } else if (options.json) {
        write_records_json(std::cout, tasks);
        std::cout << '\n';
    } else if (tasks.empty()) {
        std::cout << "No tasks.\n";
    } else {
        write_task_table(std::cout, tasks, terminal_size().columns);
    }
    return kOk;
}

int act_on_tasks(const Options& options, Action action, const std::vector<std::string>& ids,
                 const std::string& match) {
    struct Kind {
        const char* done;
        int (*run)(const char* ids);
        bool (*allows)(const TaskView&);  // null: any state
    };
    // Indexed by the value of Action, so the rows must keep the order pause, resume, remove,
    // force_remove. The two removals differ only in the flag passed to ds_delete, and their null
    // `allows` lets a match act on tasks in any state.
    static constexpr Kind kKinds[] = {
        {"Paused", ds_pause, is_active},
        {"Resumed", ds_resume, [](const TaskView& t) { return has_status(t, "paused"); }},
        {"Deleted", [](const char* ids) { return ds_delete(ids, 0); }, nullptr},
        {"Deleted", [](const char* ids) { return ds_delete(ids, 1); }, nullptr},
    };
    const Kind& kind = kKinds[static_cast<int>(action)];
    return act_on_each(options, {kind.done, kind.run, kind.allows}, ids, match);
}

int act_on_each(const Options& options, const TaskAction& kind, const std::vector<std::string>& ids,
                const std::string& match) {
    constexpr int kInvalidAction = 405;  // the task's state no longer allows it
    // An empty id would otherwise be passed on to the library, so both mistakes are refused before
    // the Session is made.
    if (ids.empty() && match.empty()) throw UsageError("give task ids, --match or both");
    if (std::count(ids.begin(), ids.end(), "") > 0) throw UsageError("a task id is empty");
    Session session(options);
    const std::vector<Chosen> chosen = chosen_tasks(ids, match, kind.allows);
    // Only possible with --match alone, since a given id is always kept. Matching nothing counts
    // as success.
    if (chosen.empty()) {
        if (options.json) {
            print_json("[]");
        } else {
            std::cout << "No task's title matches \"" << terminal_safe(match) << "\".\n";
        }
        return kOk;
    }
    // One call per id, so that each gets its own answer.
    int exit_code = kOk;
    std::string json;
    for (const auto& task : chosen) {
        std::string skipped = task.skipped;
        Result result;
        if (skipped.empty()) {
            // `run` returns 0 on success. The Result is taken at once, while the library's error
            // details still belong to this id.
            result = Result::of_last_call(kind.run(task.id.c_str()) == 0);
            // Matched in one state and acted on in another: it changed meanwhile.
            if (!result.ok && task.matched && result.code == kInvalidAction) {
                // Resetting the Result makes this a skip and not a failure. A task matched while
                // active that can no longer be paused by the time of the call gives 405 and is
                // reported as "had changed", leaving the exit code alone.
                skipped = "had changed";
                result = Result{};
            }
        }
        // Keeps the first failure's code while the loop goes on. It must run before the next
        // iteration's call replaces the library's error state.
        if (!result.ok && exit_code == kOk) exit_code = exit_code_of_last_call();
        if (options.json) {
            json += std::string(json.empty() ? "[" : ",") + "{\"id\":" + json_string(task.id) +
                    "," + result_json(result) +
                    ",\"skipped\":" + (skipped.empty() ? "null" : json_string(skipped)) + "}";
        } else if (!skipped.empty()) {
            std::cout << "Skipped " << terminal_safe(task.id) << " (" << terminal_safe(skipped)
                      << ")\n";
        } else if (result.ok) {
            std::cout << kind.done << ' ' << terminal_safe(task.id) << '\n';
        } else {
            // The entry's name is removed first, because in_own_words expects the action's word at
            // the start of the message.
            print_entry_failure(task.id, in_own_words(kind, without_entry(result.error, task.id)));
        }
    }
    // At least one task was handled, so the opening bracket is already there.
    if (options.json) print_json(json + "]");
    return exit_code;
}

int act_on_all(const Options& options, BulkAction action) {
    struct Kind {
        const char* done;
        const char* none;
        int (*run)();
        bool (*candidate)(const TaskView&);
    };
    // Indexed by the value of BulkAction, so the rows must follow its order. Each `candidate` test
    // picks the tasks that its row's call is expected to change.
    static constexpr Kind kKinds[] = {
        {"Paused", "No task to pause.", ds_pause_all, is_active},
        {"Resumed", "No task to resume.", ds_resume_all,
         [](const TaskView& t) { return t.status == "paused"; }},
        {"Cleared", "No completed task to clear.", ds_delete_completed,
         [](const TaskView& t) { return t.status == "finished" || t.status == "error"; }},
    };
    const Kind& kind = kKinds[static_cast<int>(action)];
    Session session(options);
    // Counted beforehand, to say how many changed state before the NAS got to them.
    const Listing listing = fetch_tasks();  // its document holds what the tasks point into
    const auto& tasks = listing.tasks;
    const auto candidates = std::count_if(tasks.begin(), tasks.end(), kind.candidate);
    // A failed call throws here, before any output. The count is what the library reports and may
    // differ from `candidates`.
    const int count = checked_count(kind.run());
    if (options.json) {
        std::cout << "{\"count\":" << count << ",\"candidates\":" << candidates << "}\n";
    } else {
        std::cout << bulk_summary(kind.done, kind.none, count, candidates) << '\n';
    }
    return kOk;
}

namespace {

// What `add` refuses before sending: a torrent file's path (add-torrent uploads it), and
// without --raw anything but a URL of a scheme the NAS takes.
void check_url(const std::string& url, bool raw) {
    if (raw) return;
    const std::string name = lower_case(url);
    // The size test comes first so that size() - 8 cannot wrap around on a short name; a bare
    // ".torrent" does not count either.
    const bool torrent_name = name.size() > 8 && name.compare(name.size() - 8, 8, ".torrent") == 0;
    std::error_code error;
    // A URL that the NAS takes may itself end in ".torrent" and passes. The error_code overload
    // makes a path that cannot be examined count as no file instead of throwing.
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

// The ids of the tasks now, or nothing when the listing failed (its message kept).
std::optional<Listing> listing_or_reason(std::string& reason) {
    // Only Failure is turned into a reason; other exceptions still end the command. `reason` is
    // left untouched on success.
    try {
        return fetch_tasks();
    } catch (const Failure& e) {
        reason = e.what();
        return std::nullopt;
    }
}

}  // namespace

int add_urls(const Options& options, std::vector<std::string> urls, const std::string& file,
             const std::string& destination, bool raw) {
    if (!file.empty()) {
        const auto listed = url_lines(read_file(file));
        // URLs from the file follow those on the command line, and tasks are added in that order.
        urls.insert(urls.end(), listed.begin(), listed.end());
    }
    if (urls.empty()) throw UsageError("no URL given");
    if (std::count(urls.begin(), urls.end(), "") > 0) throw UsageError("a URL is empty");
    // The whole list is checked before anything is sent, so one bad URL means that none is added.
    for (const auto& url : urls) check_url(url, raw);
    Session session(options);
    Adder adder(options.json);
    // The URL also serves as the label in messages. A failed add does not stop the rest; finish()
    // returns the first failure's code.
    for (const auto& url : urls) adder.add(url, destination, url);
    return adder.finish();
}

int add_torrent(const Options& options, const std::string& file, const std::string& destination) {
    // 20 MiB is 20,971,520 bytes; a file of exactly that size is still accepted.
    constexpr std::uintmax_t kLargestTorrent = 20u * 1024 * 1024;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // When the size cannot be read, the check is passed over and the upload call reports what is
    // wrong with the file.
    if (!error && size > kLargestTorrent) {
        throw Failure(file + " is " + human_size(static_cast<std::int64_t>(size)) +
                          ": a torrent file may be 20 MiB at most",
                      kRefusedInput);
    }
    Session session(options);
    std::string unread;
    // Must be taken before the upload, or the new task could not be told from the old ones. A
    // failure here does not stop the upload; it only costs the id.
    const std::optional<Listing> before_listing = listing_or_reason(unread);
    const std::set<std::string> before =
        before_listing ? ids_of(before_listing->tasks) : std::set<std::string>();
    // Throws when the upload fails. From here on the torrent is added, so trouble finding its id
    // is reported but the command still succeeds.
    check_status(ds_add_torrent(file.c_str(), destination_or_null(destination)));
    // The newest new BitTorrent task: the upload's reply does not name it.
    std::optional<Listing> after;
    // Without the first listing each task would look new, so no second one is fetched and `unread`
    // keeps the first reason.
    if (before_listing) after = listing_or_reason(unread);
    std::set<std::string> taken;
    const std::string id = after ? new_task_id(after->tasks, before, taken, Pick::newest,
                                               [](const TaskView& t) { return t.type == "bt"; })
                                 : "";
    if (options.json) {
        // A null id without "id_error" means that the listing was read but showed no new
        // BitTorrent task.
        std::cout << "{\"ok\":true,\"id\":" << json_nullable(id)
                  << (after ? "" : ",\"id_error\":" + json_string(unread)) << "}\n";
    } else if (!after) {
        std::cout << "Added torrent " << terminal_safe(file)
                  << "; its id could not be read: " << terminal_safe(unread) << '\n';
    } else {
        std::cout << "Added torrent " << terminal_safe(file)
                  << (id.empty() ? "" : " as " + terminal_safe(id)) << '\n';
    }
    return kOk;
}

int show_report(const Options& options, Report report) {
    // Indexed by the value of Report, so the order must stay info, stats, config.
    static constexpr const char* (*kReports[])() = {ds_info, ds_stats, ds_get_config};
    Session session(options);
    const char* text = checked(kReports[static_cast<int>(report)]());
    if (options.json) {
        print_json(text);
        return kOk;
    }
    // `doc` must outlive the flattening, which reads its values.
    const Doc doc = parse_json(text);
    std::cout << render_pairs(flatten_for_people(yyjson_doc_get_root(doc.get())));
    return kOk;
}

int set_speed_limit(const Options& options, int download, int upload) {
    // A negative limit means leave it as it is, so two of them would ask for nothing. With
    // download 500 and upload -1, the message reads "download 500 KB/s, upload unchanged".
    if (download < 0 && upload < 0) throw UsageError("give --down, --up or both");
    Session session(options);
    check_status(ds_set_speed_limit(download, upload));
    if (options.json) {
        print_ok();
    } else {
        std::cout << "BitTorrent limits: download " << limit_text(download) << ", upload "
                  << limit_text(upload) << '\n';
    }
    return kOk;
}

int get_destination(const Options& options) {
    Session session(options);
    // An empty destination is a valid answer, not a failure: people see "(none)" and JSON has an
    // empty string.
    const std::string destination = checked(ds_get_default_destination());
    if (options.json) {
        std::cout << "{\"default_destination\":" << json_string(destination) << "}\n";
    } else {
        std::cout << (destination.empty() ? "(none)" : terminal_safe(destination)) << '\n';
    }
    return kOk;
}

int set_destination(const Options& options, const std::string& destination) {
    Session session(options);
    // A failure throws here, so the confirmation below is printed only after the library has
    // reported success.
    check_status(ds_set_default_destination(destination.c_str()));
    if (options.json) {
        print_ok();
    } else {
        std::cout << "Default destination set to " << terminal_safe(destination) << '\n';
    }
    return kOk;
}

int list_shares(const Options& options) {
    Session session(options);
    // Each pair is a column's heading and the JSON member that fills it.
    return list_entries(options, checked(ds_list_shares()),
                        {{"NAME", "name"}, {"PATH", "path"}, {"DESCRIPTION", "desc"}},
                        "No shared folders.");
}

int list_folders(const Options& options, const std::string& path) {
    Session session(options);
    return list_entries(options, checked(ds_list_folders(path.c_str())),
                        {{"NAME", "name"}, {"PATH", "path"}}, "No folders.");
}

int ping(const Options& options) {
    Session session(options);
    if (ds_ping() != 1) {
        // Throws the library's own message if it reported an error; otherwise the ping was
        // answered without one, and the general message below applies.
        check_last_call();
        throw Failure("the NAS did not accept the session");
    }
    if (options.json) {
        print_ok();
    } else {
        std::cout << "Session accepted by " << host_and_port(options.host, options.port) << '\n';
    }
    return kOk;
}

// Trust on first use: the fingerprint is shown for its owner to compare with the NAS's own
// before pinning it; nothing is verified here.
int show_certificate(const Options& options) {
    // Throws UsageError when no host was given. No Session is made in this command, so the
    // fingerprint can be shown before any login.
    const std::string& host = nas_host(options);
    // Zero means the library's default, so it is not passed on.
    if (options.timeout > 0) check_status(ds_set_timeout(options.timeout));
    const std::string fingerprint = checked(ds_server_fingerprint(host.c_str(), options.port));
    if (options.json) {
        print_json("{\"host\":" + json_string(options.host) +
                   ",\"port\":" + std::to_string(options.port) +
                   ",\"fingerprint\":" + json_string(fingerprint) + "}");
        return kOk;
    }
    std::cout << "SHA-256 fingerprint of the certificate of "
              << host_and_port(options.host, options.port) << ":\n"
              << fingerprint << "\n"
              << "Compare it with the NAS's own (DSM's certificate settings, or openssl x509 "
                 "-noout -fingerprint -sha256 on its certificate file); if they match, use:\n"
              << "--pin " << fingerprint << '\n';
    return kOk;
}

}  // namespace synods_cli
