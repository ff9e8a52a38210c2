// `list` and `info` of several NASes (--profile given more than once): each NAS is asked on
// a thread of its own, on a library session of its own, so that a slow NAS does not hold up
// the others; one that fails is reported on stderr and the others are still shown.
#include <synods.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <unordered_map>

#include "cli.h"
#include "format.h"
#include "input.h"
#include "json_read.h"
#include "listing.h"
#include "task_view.h"
#include "terminal.h"

namespace synods_cli {
namespace {

// What one NAS answered: the library's text, or why there is none.
struct Answer {
    std::string text;
    std::string error;  // empty: answered
};

// A library session of the calling thread's own, freed however the work ends.
class OwnSession {
  public:
    OwnSession() : id_(ds_session_new()) {
        if (id_ < 0 || ds_session_use(id_) != 0) throw Failure(ds_last_error());
    }
    ~OwnSession() {
        if (id_ > 0) ds_session_free(id_);
    }
    OwnSession(const OwnSession&) = delete;
    OwnSession& operator=(const OwnSession&) = delete;

  private:
    int id_;
};

// Asks every NAS at once, each with `ask` on a thread and session of its own.
std::vector<Answer> ask_each(const std::vector<Nas>& nases,
                             const std::function<const char*()>& ask) {
    std::vector<Answer> answers(nases.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < nases.size(); ++i) {
        threads.emplace_back([&nases, &answers, ask, i] {
            Answer& answer = answers[i];
            try {
                const OwnSession own;
                const NasLogin login(nases[i].options);
                answer.text = checked(ask());
            } catch (const std::exception& e) {
                answer.error = e.what();
                if (answer.error.empty()) answer.error = "failed";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return answers;
}

// Says on stderr which NASes failed; the exit code for the run.
int report_failures(const std::vector<Nas>& nases, const std::vector<Answer>& answers) {
    int exit_code = kOk;
    for (std::size_t i = 0; i < nases.size(); ++i) {
        if (answers[i].error.empty()) continue;
        std::cerr << "synods: " << terminal_safe(nases[i].name) << ": "
                  << terminal_safe(answers[i].error) << '\n';
        exit_code = kFailed;
    }
    return exit_code;
}

// {"name":<text>,...} of the NASes that answered, each text unchanged.
void print_json_by_nas(const std::vector<Nas>& nases, const std::vector<Answer>& answers) {
    std::string out;
    for (std::size_t i = 0; i < nases.size(); ++i) {
        if (!answers[i].error.empty()) continue;
        out += (out.empty() ? "{" : ",") + json_string(nases[i].name) + ":" + answers[i].text;
    }
    std::cout << (out.empty() ? "{" : out) << "}\n";
}

struct NasTask {
    std::size_t nas;
    TaskView task;
};

void write_table_with_nas(const std::vector<Nas>& nases, const std::vector<NasTask>& rows,
                          const std::vector<TaskView>& tasks, std::size_t width) {
    std::size_t nas_width = display_width("NAS");
    for (const auto& nas : nases)
        nas_width = std::max(nas_width, display_width(terminal_safe(nas.name)));
    const std::size_t rest = width > nas_width + 2 ? width - nas_width - 2 : 0;
    const TaskLayout layout =
        plan_task_table(tasks, width == 0 ? 0 : std::max<std::size_t>(rest, 1));
    const auto padded = [&](const std::string& text) {
        const std::string safe = terminal_safe(text);
        return safe + std::string(nas_width - display_width(safe) + 2, ' ');
    };
    std::cout << padded("NAS") << task_table_head(layout) << '\n';
    for (const auto& row : rows) {
        std::cout << padded(nases[row.nas].name) << task_table_line(row.task, layout) << '\n';
    }
}

}  // namespace

int list_tasks_of(const std::vector<Nas>& nases, const TaskQuery& query) {
    check_task_query(query);
    const std::vector<Answer> answers = ask_each(nases, [&query] {
        return query.status.empty() ? ds_list_tasks()
                                    : ds_list_tasks_filtered(query.status.c_str());
    });
    const int exit_code = report_failures(nases, answers);
    // With --json: one array of {"nas","task"} records whatever the other options.
    const bool json = nases.front().options.json;
    // Every NAS's tasks in one list, each knowing its NAS, filtered and sorted together.
    std::vector<Doc> docs;
    std::vector<TaskView> tasks;
    std::unordered_map<yyjson_val*, std::size_t> nas_of;
    bool answered = false;
    for (std::size_t i = 0; i < nases.size(); ++i) {
        if (!answers[i].error.empty()) continue;
        answered = true;
        docs.push_back(parse_json(answers[i].text.c_str()));
        const std::vector<TaskView> listed = read_tasks(yyjson_doc_get_root(docs.back().get()));
        for (const auto& task : listed) nas_of.emplace(task.record, i);
        tasks.insert(tasks.end(), listed.begin(), listed.end());
    }
    if (!answered) {
        if (json) std::cout << "[]\n";
        return exit_code;
    }
    keep_matching(tasks, query.match);
    order_tasks(tasks, lower_case(query.sort), query.reverse);
    std::vector<NasTask> rows;
    for (const auto& task : tasks) rows.push_back({nas_of.at(task.record), task});
    if (query.ids_only) {
        std::string out;
        for (const auto& row : rows) {
            if (json) {
                out += (out.empty() ? "[" : ",") + std::string("{\"nas\":") +
                       json_string(nases[row.nas].name) +
                       ",\"id\":" + json_string(std::string(row.task.id)) + "}";
            } else {
                std::cout << terminal_safe(nases[row.nas].name) << '\t'
                          << terminal_safe(row.task.id) << '\n';
            }
        }
        if (json) std::cout << (out.empty() ? "[" : out) << "]\n";
    } else if (json) {
        std::cout << '[';
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::unique_ptr<char, decltype(&std::free)> text(
                yyjson_val_write(rows[i].task.record, 0, nullptr), std::free);
            if (!text) throw std::bad_alloc();
            std::cout << (i > 0 ? "," : "") << "{\"nas\":" << json_string(nases[rows[i].nas].name)
                      << ",\"task\":" << text.get() << '}';
        }
        std::cout << "]\n";
    } else if (rows.empty()) {
        std::cout << "No tasks.\n";
    } else {
        write_table_with_nas(nases, rows, tasks, terminal_size().columns);
    }
    return exit_code;
}

int show_info_of(const std::vector<Nas>& nases) {
    const std::vector<Answer> answers = ask_each(nases, [] { return ds_info(); });
    const int exit_code = report_failures(nases, answers);
    if (!nases.empty() && nases.front().options.json) {
        print_json_by_nas(nases, answers);
        return exit_code;
    }
    bool first = true;
    for (std::size_t i = 0; i < nases.size(); ++i) {
        if (!answers[i].error.empty()) continue;
        const Doc doc = parse_json(answers[i].text.c_str());
        std::cout << (first ? "" : "\n") << "NAS " << terminal_safe(nases[i].name) << '\n'
                  << render_pairs(flatten_for_people(yyjson_doc_get_root(doc.get())));
        first = false;
    }
    return exit_code;
}

}  // namespace synods_cli
