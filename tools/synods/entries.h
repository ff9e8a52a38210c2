// Commands that act on several entries (task ids, URLs, search results, feed items) and say
// how each fared: a line per entry, failures on stderr, or one JSON array; and the printing of
// the library's results that every command shares.
#pragma once

#include <yyjson.h>

#include <functional>
#include <string>
#include <vector>

#include "cli.h"
#include "task_view.h"

namespace synods_cli {

// How one entry of a command fared, as the library said it.
struct Result {
    bool ok = true;
    std::string error;
    int code = 0;  // the NAS's, 0 when none
    int kind = 0;  // DS_OK

    static Result of_last_call(bool ok);
};

// "\"ok\":…,\"error\":…,\"code\":…,\"kind\":…" of an entry's JSON object.
std::string result_json(const Result& r);

// The message of one entry's failure, named by the entry; an empty name shows as "".
void print_entry_failure(const std::string& entry, const std::string& message);

// The library's message for an entry without the entry's own name in front ("Task dbid_9
// pause failed (...)" reads "pause failed (...)" after "dbid_9: ").
std::string without_entry(const std::string& message, const std::string& entry);

// A JSON text on its own line; {"ok":true} for a command that has nothing else to say.
void print_json(const std::string& text);
// A result as the library gave it, written as it stands: a listing may be
// megabytes, not to be copied first.
void print_json(const char* text);
void print_ok();

// Prints a library result: unchanged with --json, else as `render` words its root.
int print_result(const Options& options, const char* text,
                 const std::function<std::string(yyjson_val* root)>& render);

// An action on tasks by id, as pause, resume, delete and move take them: the word of each
// line ("Paused dbid_1"), the call for one id, and the states in which a task chosen by
// --match may take it (null: any).
struct TaskAction {
    const char* done;
    std::function<int(const char* id)> run;
    bool (*allows)(const TaskView&);
    // The API's word for the action in its failure messages and the tool's in its stead
    // ("edit" is said "move"); null: the library's message as it is.
    const char* api_word = nullptr;
    const char* word = nullptr;
};

// The ids given, then the tasks whose titles match, each once and by its own call: a line
// per id, the exit code of the first failure.
int act_on_each(const Options& options, const TaskAction& action,
                const std::vector<std::string>& ids, const std::string& match);

// Adds URLs one at a time (ds_create_task) on the session of the command and says what
// became of each: "Added LABEL as dbid_7", "Added LABEL; its id could not be read: …" when
// the NAS took it without naming the task, or the failure on stderr. With JSON, one array of
// {"url","title"?,"id",ok/error/code/kind} at the end.
class Adder {
  public:
    explicit Adder(bool json) : json_(json) {}
    // `label` names the entry in the lines (the URL itself, or a title); `title` goes into
    // the JSON object when not empty.
    void add(const std::string& url, const std::string& destination, const std::string& label,
             const std::string& title = "");
    // An entry left out because its link is already the task `id`: "Skipped: already task
    // dbid_20 (LABEL)", or in the JSON array with "skipped":"already task".
    void skip(const std::string& url, const std::string& label, const std::string& id);
    // Prints the JSON array when asked for; the exit code: 0, or that of the first failure.
    int finish();
    // The JSON array so far, for a command that prints it inside an object of its own.
    std::string json() const { return (array_.empty() ? "[" : array_) + "]"; }
    int exit_code() const { return exit_code_; }

  private:
    bool json_;
    std::string array_;
    int exit_code_ = kOk;
};

}  // namespace synods_cli
