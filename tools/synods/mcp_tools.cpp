// The tools synods mcp offers: names, descriptions, schemas, hints and their work.
#include "mcp_tools.h"

#include <synods.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "cli.h"
#include "format.h"
#include "input.h"
#include "json_read.h"
#include "json_schema.h"
#include "listing.h"

namespace synods_cli {
namespace {

// ---- schemas ------------------------------------------------------------------------------

std::string quoted(const std::string& text) {
    // Returns the text escaped and with its surrounding quotes, so callers splice it straight into
    // JSON as a key or a value and must not add quotes of their own.
    return json_string(text);
}

// {"type":"object","properties":{...},"required":[...]}: closed for arguments, open for
// results (a later NAS may add members).
std::string object_of(const std::string& properties, const std::string& required, bool closed) {
    // Both parameters are bare fragments without outer braces or brackets. Properties `"a":{}`
    // with required `"a"` and closed false give
    // {"type":"object","properties":{"a":{}},"required":["a"]}.
    std::string schema = R"({"type":"object","properties":{)" + properties + "}";
    if (!required.empty()) schema += R"(,"required":[)" + required + "]";
    // Under JSON Schema this makes an argument that is not listed invalid, so a misspelt optional
    // argument is a mismatch instead of being silently ignored.
    if (closed) schema += R"(,"additionalProperties":false)";
    return schema + "}";
}

// With no parameters this is the schema of a tool without arguments, which then accepts just the
// empty object.
std::string arguments(const std::string& properties = "", const std::string& required = "") {
    return object_of(properties, required, true);
}

std::string result(const std::string& properties, const std::string& required) {
    return object_of(properties, required, false);
}

// `bounds` is appended as it stands, so it must start with its own comma, as in `,"minItems":1`.
std::string array_of(const std::string& items, const std::string& bounds = "") {
    return R"({"type":"array","items":)" + items + bounds + "}";
}

// The description is escaped but the type is not, so `type` has to be a plain JSON Schema type
// word.
std::string described(const char* type, const char* description) {
    return std::string(R"({"type":")") + type + R"(","description":)" + quoted(description) + "}";
}

// These constants are complete schemas in JSON text, spliced unquoted after a key's colon or as an
// array's items.
const char* const kText = R"({"type":"string"})";
const char* const kNonEmptyText = R"({"type":"string","minLength":1})";
// For members that are present in each record but may have no value, such as `error` after a
// success; the key stays required and null stands for nothing.
const char* const kTextOrNull = R"({"type":["string","null"]})";
const char* const kAnyObject = R"({"type":"object"})";

std::string status_enum() {
    std::string words;
    // Built from status_words(), so the schema follows that list and no second copy of the words
    // has to be kept here.
    for (const auto& word : status_words()) words += (words.empty() ? "" : ",") + quoted(word);
    return R"({"type":"string","enum":[)" + words + "]}";
}

// The library's flattened task record.
std::string task_record_properties() {
    std::string properties;
    for (const char* text :
         {"id", "title", "status", "type", "destination", "username", "error_detail", "uri"}) {
        // The first property gets no comma. The result is a fragment without braces, so that
        // task_in_full can append more members to it.
        properties += (properties.empty() ? "" : ",") + quoted(text) + ":" + kText;
    }
    // The text members above have already been written, so each entry from here on can start with
    // a comma.
    for (const char* count :
         {"size_total", "size_downloaded", "size_uploaded", "speed_download", "speed_upload",
          "create_time", "started_time", "completed_time", "eta_seconds", "connected_peers",
          "connected_seeders", "connected_leechers", "total_peers"}) {
        properties += "," + quoted(count) + R"(:{"type":"integer"})";
    }
    // The progress schema describes a fraction from 0 to 1, not a percentage: half done is 0.5.
    return properties + R"(,"progress":{"type":"number","minimum":0,"maximum":1})" +
           R"(,"seed_ratio":{"type":"number"})";
}

std::string task_record() {
    // Just these three are required, so a record that lacks some of the other members still
    // matches the schema.
    return result(task_record_properties(), R"("id","title","status")");
}

std::string task_in_full() {
    const std::string list = array_of(kAnyObject);
    // The three lists are declared but not required, and their entries are left as open objects,
    // so the NAS's own member names pass unchecked.
    return result(task_record_properties() + R"(,"files":)" + list + R"(,"trackers":)" + list +
                      R"(,"peers":)" + list,
                  R"("id","title","status")");
}

std::string ids_argument() {
    // A single property, not a whole schema: callers append further properties after it. The upper
    // bound also limits the work of one call, since act_on_each_id makes a library call for each
    // distinct id.
    return R"("ids":)" + array_of(kNonEmptyText, R"(,"minItems":1,"maxItems":1000)");
}

// `with_skipped` must equal the value the tool passes to act_on_each_id. It makes `skipped` a
// required member, so a mismatch would produce results that break their own schema.
std::string action_results(bool with_skipped) {
    std::string entry =
        R"("id":{"type":"string"},"ok":{"type":"boolean"},"error":)" + std::string(kTextOrNull);
    std::string required = R"("id","ok","error")";
    if (with_skipped) {
        entry += std::string(R"(,"skipped":)") + kTextOrNull;
        required += R"(,"skipped")";
    }
    return result(R"("results":)" + array_of(result(entry, required)), R"("results")");
}

// Shared by get_schedule and set_schedule, because the latter ends by returning the former's
// answer.
std::string schedule_result() {
    return result(
        R"("schedule":)" +
            result(R"("enabled":{"type":"boolean"},"emule_enabled":{"type":"boolean"})", ""),
        R"("schedule")");
}

// ---- reading the arguments -----------------------------------------------------------------

std::string text_argument(yyjson_val* arguments, const char* key) {
    yyjson_val* value = yyjson_obj_get(arguments, key);
    // A missing key and a value that is not a string both give "", so a caller cannot tell absent
    // from empty; the tools with an optional text treat "" as not given. The explicit length keeps
    // the whole string even if it holds a NUL character.
    return yyjson_is_str(value) ? std::string(yyjson_get_str(value), yyjson_get_len(value)) : "";
}

std::vector<std::string> texts_argument(yyjson_val* arguments, const char* key) {
    std::vector<std::string> texts;
    // A missing key or a value that is not an array gives an iterator with nothing in it, so the
    // result is an empty list.
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_obj_get(arguments, key));
    while (yyjson_val* value = yyjson_arr_iter_next(&iter)) {
        // The elements are not checked here. yyjson_get_str returns null for anything but a
        // string, so this relies on the input schema having limited the items to strings.
        texts.emplace_back(yyjson_get_str(value), yyjson_get_len(value));
    }
    return texts;
}

// The fallback is what takes effect when an argument is left out; a "default" in a schema merely
// documents it. The two must be changed together, as with the limit of 20 in search_torrents.
int whole_argument(yyjson_val* arguments, const char* key, int fallback) {
    const auto number = whole_number_of(yyjson_obj_get(arguments, key));
    // The cast cannot overflow for arguments that match their schemas, whose maximum is at most
    // 2147483647.
    return number ? static_cast<int>(*number) : fallback;
}

bool flag_argument(yyjson_val* arguments, const char* key, bool fallback) {
    yyjson_val* value = yyjson_obj_get(arguments, key);
    return yyjson_is_bool(value) ? yyjson_get_bool(value) : fallback;
}

// ---- writing the results -------------------------------------------------------------------

// The library's message as it may reach an assistant and the person behind it: valid UTF-8,
// no control characters.
std::string message_json(const std::string& message) {
    // The cleaning comes first and the JSON escaping last, so the quotes and backslashes of the
    // message are escaped in their final form.
    return json_string(terminal_safe(message));
}

std::string last_error_json(bool ok) {
    // Reads the library's current last error, so call it right after the call it reports on,
    // before another library call can replace the message.
    return ok ? "null" : message_json(ds_last_error());
}

std::string written(yyjson_val* value) {
    // yyjson allocates this text with malloc when no allocator is given, so it has to be released
    // with free and not delete.
    std::unique_ptr<char, decltype(&std::free)> text(yyjson_val_write(value, 0, nullptr),
                                                     std::free);
    if (!text) throw std::bad_alloc();
    return text.get();
}

// {"key":<the array `member` of the library's object text>}.
std::string member_as(const char* key, const char* text, const char* member) {
    const Doc doc = parse_json(text);
    yyjson_val* value = yyjson_obj_get(yyjson_doc_get_root(doc.get()), member);
    // A missing member, or one that is not an array, becomes [], so the array that the output
    // schemas require is there in either case. With key "items" and member "feeds",
    // {"feeds":[1],"total":1} becomes {"items":[1]}.
    return "{" + quoted(key) + ":" + (yyjson_is_arr(value) ? written(value) : "[]") + "}";
}

// Splices `text` in without parsing it, so it must already be one complete JSON value.
std::string wrapped(const char* key, const char* text) {
    return "{" + quoted(key) + ":" + text + "}";
}

// ---- the reads -----------------------------------------------------------------------------

std::string list_tasks(yyjson_val* arguments, const std::atomic<bool>&) {
    std::string status;
    for (const auto& word : texts_argument(arguments, "status")) {
        // Several states become one comma-separated filter: ["a","b"] gives "a,b", and no status
        // argument gives "".
        status += (status.empty() ? "" : ",") + word;
    }
    Listing listing = fetch_tasks(status);
    // The states are handed to fetch_tasks, while the title pattern is applied here, in place, to
    // the list that came back.
    keep_matching(listing.tasks, text_argument(arguments, "match"));
    std::ostringstream out;
    out << R"({"tasks":)";
    write_records_json(out, listing.tasks);
    out << '}';
    return out.str();
}

std::string get_task(yyjson_val* arguments, const std::atomic<bool>&) {
    return wrapped("task", checked(ds_task_details(text_argument(arguments, "id").c_str())));
}

std::string server_status(yyjson_val*, const std::atomic<bool>&) {
    struct Report {
        const char* key;
        const char* (*read)();
    };
    // The keys must match the required members of this tool's output schema in make_tools.
    static constexpr Report kReports[] = {
        {"info", ds_info}, {"stats", ds_stats}, {"config", ds_get_config}};
    std::string out = "{";
    for (const Report& report : kReports) {
        // `out` starts as "{", so a size above 1 means that a report was already written. If one
        // report fails, checked throws and the whole tool fails: there is no partial answer.
        out += (out.size() > 1 ? "," : "") + quoted(report.key) + ":" + checked(report.read());
    }
    return out + "}";
}

std::string get_schedule(yyjson_val*, const std::atomic<bool>&) {
    // Uses neither parameter, which is why set_schedule can call it with its own arguments.
    return wrapped("schedule", checked(ds_schedule()));
}

std::string list_folders(yyjson_val* arguments, const std::atomic<bool>&) {
    const std::string path = text_argument(arguments, "path");
    // Without a path the answer is the top level, the shares; with one it is the folders below
    // that path. Both come back under the same key.
    return wrapped("folders",
                   checked(path.empty() ? ds_list_shares() : ds_list_folders(path.c_str())));
}

// A search on the NAS, cleaned however the tool ends: done, failed or cancelled.
class CleanedSearch {
  public:
    // Takes the id of a search that has already started. If the start fails, checked throws before
    // this object exists and there is nothing to clean.
    explicit CleanedSearch(std::string id) : id_(std::move(id)) {}
    // May run while Failure or Cancelled is unwinding, and does not look at the outcome of the
    // cleaning, so the tool's own result or error is what the caller gets.
    ~CleanedSearch() { ds_search_clean(id_.c_str()); }
    // A copy would clean the same search a second time, possibly while the original is still
    // polling it.
    CleanedSearch(const CleanedSearch&) = delete;
    CleanedSearch& operator=(const CleanedSearch&) = delete;
    const char* id() const { return id_.c_str(); }

  private:
    std::string id_;
};

// Sleeps up to `seconds`, in short naps so that a cancellation ends it at once.
void nap_unless_cancelled(double seconds, const std::atomic<bool>& cancelled) {
    using namespace std::chrono;
    // The steady clock keeps the length of the wait independent of changes to the system time.
    const auto until = steady_clock::now() + duration<double>(seconds);
    while (steady_clock::now() < until) {
        if (cancelled) throw Cancelled();
        // The length of one nap is about how late a cancellation can be noticed.
        std::this_thread::sleep_for(milliseconds(20));
    }
    // Catches a cancellation that came during the last nap, or a wait of zero length that skipped
    // the loop.
    if (cancelled) throw Cancelled();
}

std::string search_torrents(yyjson_val* arguments, const std::atomic<bool>& cancelled) {
    using Clock = std::chrono::steady_clock;
    const int limit = whole_argument(arguments, "limit", 20);
    const int timeout = whole_argument(arguments, "timeout_seconds", 30);
    // Taken before the search is started, so the time that the start request takes counts towards
    // the timeout.
    const auto start = Clock::now();
    const CleanedSearch search(
        checked(ds_search_start(text_argument(arguments, "keyword").c_str())));
    while (true) {
        // Checked before each request, so a call that is already cancelled does not wait for
        // another round trip to the NAS.
        if (cancelled) throw Cancelled();
        // Each poll asks again from offset 0, so its text replaces the earlier one and nothing has
        // to be merged; `limit` caps what a single answer holds.
        const char* text = checked(ds_search_results(search.id(), 0, limit));
        const Doc doc = parse_json(text);
        yyjson_val* root = yyjson_doc_get_root(doc.get());
        // Worked out after the fetch, so at least one set of results is read even when starting
        // the search used up the whole timeout.
        const double left = timeout - std::chrono::duration<double>(Clock::now() - start).count();
        // Running out of time is not an error: the results found so far are returned. A missing
        // "finished" member reads as false, so polling then goes on until the timeout.
        if (yyjson_get_bool(yyjson_obj_get(root, "finished")) || left <= 0) {
            return member_as("results", text, "items");
        }
        // The wait is cut to the time left. With a timeout of 30 and 29.4 seconds gone it naps for
        // 0.6 seconds, fetches once more and returns, since nothing is left by then.
        nap_unless_cancelled(std::min(1.0, left), cancelled);
    }
}

std::string rss_sites(yyjson_val*, const std::atomic<bool>&) {
    return member_as("sites", checked(ds_rss_sites()), "sites");
}

std::string rss_items(yyjson_val* arguments, const std::atomic<bool>&) {
    // The library's answer holds the items under "feeds"; they are returned as "items", the name
    // in the output schema.
    return member_as("items",
                     checked(ds_rss_items(text_argument(arguments, "site_id").c_str(), 0, -1)),
                     "feeds");
}

// ---- the changes ---------------------------------------------------------------------------

// What `synods add` refuses before sending: anything but a URL of a scheme the NAS takes.
std::string url_refusal(const std::string& url) {
    // An empty string means that the URL is accepted; add_downloads uses the text directly as that
    // URL's error.
    if (is_url_the_nas_takes(url)) return "";
    std::string schemes;
    for (const auto& scheme : url_schemes()) schemes += (schemes.empty() ? "" : ", ") + scheme;
    return "not a URL the NAS takes (schemes " + schemes + ")";
}

std::string add_downloads(yyjson_val* arguments, const std::atomic<bool>&) {
    const std::string destination = text_argument(arguments, "destination");
    std::string added;
    for (const auto& url : texts_argument(arguments, "urls")) {
        std::string id;
        // A refused URL gets its own entry with the reason and is not sent to the NAS; the loop
        // then goes on with the next one.
        std::string error = url_refusal(url);
        if (error.empty()) {
            // An empty destination is passed as null, so that leaving the argument out is not
            // taken for a folder with an empty name.
            id = ds_create_task(url.c_str(), destination.empty() ? nullptr : destination.c_str());
            // Success is judged by the library's message being empty, not by the id. An entry can
            // therefore have "ok":true and "id":null when no id came back.
            error = ds_last_error();
        }
        // One entry for each URL given, in the same order. Unlike the ids in act_on_each_id,
        // repeated URLs are not dropped, so the same URL twice makes two requests.
        added += std::string(added.empty() ? "" : ",") + R"({"url":)" + quoted(url) + R"(,"id":)" +
                 (id.empty() ? "null" : quoted(id)) + R"(,"ok":)" +
                 (error.empty() ? "true" : "false") + R"(,"error":)" +
                 (error.empty() ? "null" : message_json(error)) + "}";
    }
    return R"({"added":[)" + added + "]}";
}

// Each id once, by its own call, so that each gets its own answer. A task whose state does
// not allow the action (the NAS's 405: pausing a paused task) is skipped, as the bulk
// commands skip it.
std::string act_on_each_id(yyjson_val* arguments, int (*act)(const char* id, yyjson_val* args),
                           bool with_skipped) {
    constexpr int kInvalidAction = 405;
    std::vector<std::string> done;
    std::string results;
    for (const auto& id : texts_argument(arguments, "ids")) {
        // ["a","b","a"] makes two calls and gives two results, in the order of first appearance.
        // Without this, a second delete of the same id would report an error for a task that the
        // first had removed.
        if (std::find(done.begin(), done.end(), id) != done.end()) continue;
        done.push_back(id);
        // `arguments` goes along because `act` is a plain function pointer: the lambdas passed for
        // it cannot capture anything. A failure is recorded for its id and the remaining ids are
        // still tried.
        bool ok = act(id.c_str(), arguments) == 0;
        std::string skipped = "null";
        // The code belongs to the call just made, so it is read before the next one. Without
        // `with_skipped` the same refusal stays an ordinary failure.
        if (!ok && with_skipped && ds_last_nas_code() == kInvalidAction) {
            skipped = quoted("the task's state does not allow it");
            // A skipped task counts as a success, which also makes last_error_json write null: the
            // entry has "ok":true, "error":null and the reason under "skipped".
            ok = true;
        }
        results += std::string(results.empty() ? "" : ",") + R"({"id":)" + quoted(id) +
                   R"(,"ok":)" + (ok ? "true" : "false") + R"(,"error":)" + last_error_json(ok) +
                   (with_skipped ? R"(,"skipped":)" + skipped : "") + "}";
    }
    return R"({"results":[)" + results + "]}";
}

std::string pause_tasks(yyjson_val* arguments, const std::atomic<bool>&) {
    // `true` here pairs with action_results(true) in this tool's row of make_tools.
    return act_on_each_id(
        arguments, [](const char* id, yyjson_val*) { return ds_pause(id); }, true);
}

std::string resume_tasks(yyjson_val* arguments, const std::atomic<bool>&) {
    return act_on_each_id(
        arguments, [](const char* id, yyjson_val*) { return ds_resume(id); }, true);
}

std::string delete_tasks(yyjson_val* arguments, const std::atomic<bool>&) {
    return act_on_each_id(
        arguments,
        [](const char* id, yyjson_val* args) {
            // Without the argument the flag is 0, the choice that discards partly downloaded files
            // according to the tool's description.
            return ds_delete(id, flag_argument(args, "force_complete", false) ? 1 : 0);
        },
        true);
}

std::string move_tasks(yyjson_val* arguments, const std::atomic<bool>&) {
    return act_on_each_id(
        arguments,
        [](const char* id, yyjson_val* args) {
            // The destination is read again for each id, because the lambda can reach it just
            // through `args`. The schema requires it to be non-empty.
            return ds_set_destination(id, text_argument(args, "destination").c_str());
        },
        false);
}

std::string set_schedule(yyjson_val* arguments, const std::atomic<bool>&) {
    const bool enabled = flag_argument(arguments, "enabled", false);
    bool emule = false;
    // Presence is tested separately because flag_argument gives false both for an absent flag and
    // for one that was set to false.
    if (yyjson_obj_get(arguments, "emule_enabled") != nullptr) {
        emule = flag_argument(arguments, "emule_enabled", false);
    } else {
        // Left as it is when not asked for.
        const Doc doc = parse_json(checked(ds_schedule()));
        emule = yyjson_get_bool(yyjson_obj_get(yyjson_doc_get_root(doc.get()), "emule_enabled"));
    }
    check_status(ds_set_schedule(enabled ? 1 : 0, emule ? 1 : 0));
    // The answer is read back from the NAS instead of echoing the arguments, so it shows the
    // schedule as the NAS now reports it.
    return get_schedule(arguments, std::atomic<bool>{false});
}

std::string set_speed_limit(yyjson_val* arguments, const std::atomic<bool>&) {
    const int download = whole_argument(arguments, "download_kib", 0);
    const int upload = whole_argument(arguments, "upload_kib", 0);
    check_status(ds_set_speed_limit(download, upload));
    // Unlike set_schedule, this repeats the limits that were asked for and accepted; they are not
    // read back.
    return R"({"download_kib":)" + std::to_string(download) + R"(,"upload_kib":)" +
           std::to_string(upload) + "}";
}

std::vector<Tool> make_tools() {
    // The maximum is the largest 32-bit int, which keeps the cast in whole_argument within range.
    const std::string kib = R"({"type":"integer","minimum":0,"maximum":2147483647})";
    // Starts with the colon, so the rows write it directly after a quoted key, as in `"folders"` +
    // items.
    const std::string items = R"(:)" + array_of(kAnyObject);
    // The rows are filled in by position. The four flags are read_only, destructive, idempotent
    // and open_world, and swapping two of them still compiles. search_torrents has true, false,
    // false, true: it changes no tasks, a repeat may find something else, and it reaches outside
    // the NAS. add_downloads is not idempotent because a repeat sends the URLs again, and
    // delete_tasks is the one row marked destructive.
    return {
        {"list_tasks",
         "List the download tasks, optionally only those in some states or whose titles match "
         "a pattern.",
         arguments(
             R"("status":)" + array_of(status_enum()) +
             R"(,"match":{"type":"string","minLength":1,"description":"shell pattern on titles (*, ?, [...]), letter case ignored"})"),
         result(R"("tasks":)" + array_of(task_record()), R"("tasks")"), true, false, true, false,
         list_tasks},
        {"get_task", "Show one task in full, with its files, trackers and peers.",
         arguments(R"("id":)" + described("string", "task id, e.g. dbid_1"), R"("id")"),
         result(R"("task":)" + task_in_full(), R"("task")"), true, false, true, false, get_task},
        {"server_status",
         "Show Download Station's information, transfer statistics and configuration.", arguments(),
         result(R"("info":{"type":"object"},"stats":{"type":"object"},"config":{"type":"object"})",
                R"("info","stats","config")"),
         true, false, true, false, server_status},
        {"get_schedule", "Show whether the download schedule is on, for BitTorrent/HTTP and eMule.",
         arguments(), schedule_result(), true, false, true, false, get_schedule},
        {"list_folders",
         "List the shared folders, or the subfolders of a share path such as /video.",
         arguments(R"("path":)" + described("string", "a share path such as /video or /video/tv")),
         result(R"("folders")" + items, R"("folders")"), true, false, true, false, list_folders},
        {"search_torrents",
         "Search torrents with the NAS's search engines and return the best seeded results.",
         arguments(
             R"("keyword":{"type":"string","minLength":1},"limit":{"type":"integer","minimum":1,"maximum":1000,"default":20},"timeout_seconds":{"type":"integer","minimum":1,"maximum":300,"default":30})",
             R"("keyword")"),
         result(R"("results")" + items, R"("results")"), true, false, false, true, search_torrents},
        {"rss_sites", "List the RSS sites that Download Station follows.", arguments(),
         result(R"("sites")" + items, R"("sites")"), true, false, true, false, rss_sites},
        {"rss_items", "List the items of one RSS site's feed, newest first.",
         arguments(R"("site_id":)" + described("string", "the site's id, as rss_sites gives it"),
                   R"("site_id")"),
         result(R"("items")" + items, R"("items")"), true, false, true, false, rss_items},
        {"add_downloads",
         "Add download tasks from URLs or magnet links, optionally into a destination folder.",
         arguments(R"("urls":)" + array_of(kNonEmptyText, R"(,"minItems":1,"maxItems":100)") +
                   R"(,"destination":)" +
                   described("string", "a shared folder and path, e.g. video/tv")),
         result(R"("added":)" +
                    array_of(result(std::string(R"("url":{"type":"string"},"id":)") + kTextOrNull +
                                        R"(,"ok":{"type":"boolean"},"error":)" + kTextOrNull,
                                    R"("url","id","ok","error")")),
                R"("added")"),
         false, false, false, true, add_downloads},
        {"pause_tasks", "Pause tasks by id.", arguments(ids_argument(), R"("ids")"),
         action_results(true), false, false, true, false, pause_tasks},
        {"resume_tasks", "Resume paused or failed tasks by id.",
         arguments(ids_argument(), R"("ids")"), action_results(true), false, false, true, false,
         resume_tasks},
        {"delete_tasks",
         "Delete tasks by id; force_complete moves the partly downloaded files of unfinished "
         "tasks to their destination instead of discarding them.",
         arguments(ids_argument() + R"(,"force_complete":{"type":"boolean","default":false})",
                   R"("ids")"),
         action_results(true), false, true, true, false, delete_tasks},
        {"move_tasks", "Move tasks by id to another folder.",
         arguments(
             ids_argument() + R"(,"destination":)" +
                 R"({"type":"string","minLength":1,"description":"a shared folder and path, e.g. video/tv"})",
             R"("ids","destination")"),
         action_results(false), false, false, true, false, move_tasks},
        {"set_schedule",
         "Switch the download schedule on or off (and the eMule schedule, when given).",
         arguments(R"("enabled":{"type":"boolean"},"emule_enabled":{"type":"boolean"})",
                   R"("enabled")"),
         schedule_result(), false, false, true, false, set_schedule},
        {"set_speed_limit",
         "Set the global BitTorrent download and upload limits in KiB/s, 0 for none.",
         arguments(R"("download_kib":)" + kib + R"(,"upload_kib":)" + kib,
                   R"("download_kib","upload_kib")"),
         result(R"("download_kib":{"type":"integer"},"upload_kib":{"type":"integer"})",
                R"("download_kib","upload_kib")"),
         false, false, true, false, set_speed_limit},
    };
}

}  // namespace

const std::vector<Tool>& mcp_tools() {
    // Built on the first call and kept for the rest of the program. C++ makes this initialisation
    // happen once even if several threads arrive together, and the list is const afterwards, so
    // they can share it without a lock.
    static const std::vector<Tool> tools = make_tools();
    return tools;
}

}  // namespace synods_cli
