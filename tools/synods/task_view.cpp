// Task records read into TaskView, and the table list and watch print.
#include "task_view.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string_view>

#include "format.h"
#include "json_read.h"

namespace synods_cli {

namespace {

// A missing key or a value that is not a string gives an empty view. The view points into the JSON
// document, so it is valid only as long as that document.
std::string_view text_view(yyjson_val* object, const char* key) {
    yyjson_val* value = yyjson_obj_get(object, key);
    return yyjson_is_str(value) ? std::string_view(yyjson_get_str(value), yyjson_get_len(value))
                                : std::string_view();
}

}  // namespace

// The text fields are views and `record` is the value itself, so the JSON document must outlive
// the TaskView and each copy of it.
TaskView read_task(yyjson_val* r) {
    TaskView t;
    t.id = text_view(r, "id");
    t.title = text_view(r, "title");
    t.status = text_view(r, "status");
    t.type = text_view(r, "type");
    t.destination = text_view(r, "destination");
    t.username = text_view(r, "username");
    t.error_detail = text_view(r, "error_detail");
    t.uri = text_view(r, "uri");
    t.size_total = int_member(r, "size_total");
    t.size_downloaded = int_member(r, "size_downloaded");
    t.size_uploaded = int_member(r, "size_uploaded");
    t.speed_download = int_member(r, "speed_download");
    t.speed_upload = int_member(r, "speed_upload");
    t.create_time = int_member(r, "create_time");
    t.started_time = int_member(r, "started_time");
    t.completed_time = int_member(r, "completed_time");
    // -1 marks an ETA that is missing or null, keeping it apart from a true 0; order_tasks relies
    // on that sign to put such tasks last.
    t.eta_seconds =
        yyjson_is_int(yyjson_obj_get(r, "eta_seconds")) ? int_member(r, "eta_seconds") : -1;
    t.connected_peers = int_member(r, "connected_peers");
    t.connected_seeders = int_member(r, "connected_seeders");
    t.connected_leechers = int_member(r, "connected_leechers");
    t.total_peers = int_member(r, "total_peers");
    t.progress = real_member(r, "progress");
    t.seed_ratio = real_member(r, "seed_ratio");
    t.record = r;
    return t;
}

// Keeps the order of the array; a value that is not an array gives no tasks.
std::vector<TaskView> read_tasks(yyjson_val* array) {
    std::vector<TaskView> tasks;
    yyjson_arr_iter iter = yyjson_arr_iter_with(array);
    while (yyjson_val* record = yyjson_arr_iter_next(&iter)) tasks.push_back(read_task(record));
    return tasks;
}

// Defined by exclusion: a status not named here, even an empty one, counts as active. act_on_tasks
// uses this to decide which tasks matched by title may be paused.
bool is_active(const TaskView& task) {
    return !has_status(task, "paused") && !has_status(task, "finished") &&
           !has_status(task, "error");
}

// Ignores ASCII case, so "Paused" matches "paused". The sizes are compared first because a view
// need not end in a null byte: strncasecmp then reads no further than both texts reach.
bool has_status(const TaskView& task, std::string_view status) {
    return task.status.size() == status.size() &&
           strncasecmp(task.status.data(), status.data(), status.size()) == 0;
}

// A seeding task has its download complete, so it is done here and also active for is_active; the
// two are not opposites.
bool is_done(const TaskView& task) {
    return has_status(task, "finished") || has_status(task, "seeding");
}

bool is_failed(const TaskView& task) {
    return has_status(task, "error");
}

namespace {

// Digit runs compare by value, everything else byte by byte with ASCII case folded.
bool natural_less(std::string_view a, std::string_view b) {
    // i and j move separately, since equal numbers can differ in length: "007" and "7" are passed
    // in one step.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            // The first digit that is not a leading zero. For a run of zeros alone this lies past
            // the run, or is npos, hence the min with the run's end below: "000" becomes an empty
            // number, equal to "0".
            const std::size_t i0 = a.find_first_not_of('0', i);
            const std::size_t j0 = b.find_first_not_of('0', j);
            std::size_t ie = i;
            std::size_t je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            const std::string_view x = a.substr(std::min(i0, ie), ie - std::min(i0, ie));
            const std::string_view y = b.substr(std::min(j0, je), je - std::min(j0, je));
            // Without leading zeros the longer number is the larger, and equal lengths compare
            // digit by digit: "task9" comes before "task10" because 1 < 2. No conversion to an
            // integer, so a run of any length works.
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = ie;
            j = je;
            continue;
        }
        // The cast matters: a negative char passed to tolower is undefined, and bytes of UTF-8
        // titles can be negative.
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[j]));
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    // At least one text has run out, so the one with less left comes first: "film" before "film
    // 2". With nothing left in either, neither is less, as a sort's comparison must have it.
    return a.size() - i < b.size() - j;
}

using Less = bool (*)(const TaskView&, const TaskView&);

// One row both offers a field's name through sort_fields and orders by it in sort_tasks.
struct SortField {
    const char* name;
    Less less;
};

// All ascending. An unknown ETA, being -1, would come first; order_tasks corrects that afterwards.
const SortField kSortFields[] = {
    {"id", [](const TaskView& a, const TaskView& b) { return natural_less(a.id, b.id); }},
    {"title", [](const TaskView& a, const TaskView& b) { return natural_less(a.title, b.title); }},
    {"status", [](const TaskView& a, const TaskView& b) { return a.status < b.status; }},
    {"size", [](const TaskView& a, const TaskView& b) { return a.size_total < b.size_total; }},
    {"progress", [](const TaskView& a, const TaskView& b) { return a.progress < b.progress; }},
    {"down",
     [](const TaskView& a, const TaskView& b) { return a.speed_download < b.speed_download; }},
    {"up", [](const TaskView& a, const TaskView& b) { return a.speed_upload < b.speed_upload; }},
    {"eta", [](const TaskView& a, const TaskView& b) { return a.eta_seconds < b.eta_seconds; }},
    {"created", [](const TaskView& a, const TaskView& b) { return a.create_time < b.create_time; }},
};

constexpr int kFullBar = 20;
constexpr int kShortestBar = 4;

// `bar` is the length of the progress bar, which only the PROGRESS cell uses. The other cells have
// the same width whatever the bar, so plan_task_table can measure them once.
struct TaskColumn {
    const char* head;
    Align align;
    std::string (*cell)(const TaskView&, int bar);
};

// A row's position is its column number: kProgressColumn, kTitleColumn and kDropOrder refer to it,
// so adding or moving a row means changing them too. TITLE stays last because table_line cuts the
// last column to the space left.
const TaskColumn kTaskColumns[] = {
    {"ID", Align::left, [](const TaskView& t, int) { return terminal_safe(t.id); }},
    {"STATUS", Align::left, [](const TaskView& t, int) { return terminal_safe(t.status); }},
    {"PROGRESS", Align::left,
     [](const TaskView& t, int bar) { return progress_bar(t.progress, bar); }},
    {"SIZE", Align::right, [](const TaskView& t, int) { return human_size(t.size_total); }},
    {"DOWN", Align::right, [](const TaskView& t, int) { return human_speed(t.speed_download); }},
    {"UP", Align::right, [](const TaskView& t, int) { return human_speed(t.speed_upload); }},
    {"ETA", Align::right, [](const TaskView& t, int) { return human_duration(t.eta_seconds); }},
    {"TITLE", Align::left, [](const TaskView& t, int) { return terminal_safe(t.title); }},
};
constexpr int kProgressColumn = 2;
constexpr int kTitleColumn = 7;
// The columns that go when the table cannot fit otherwise, first to last: up, eta, down, size.
constexpr int kDropOrder[] = {5, 6, 4, 3};
// Titles keep at least this many columns before a column is dropped, and the bars give way
// until titles have this many.
constexpr std::size_t kLeastTitle = 10;
constexpr std::size_t kTitleRoom = 20;
constexpr int kColumnCount = static_cast<int>(std::size(kTaskColumns));

// "[" bar "] " and "100.0%".
std::size_t bar_cell_width(int bar) {
    // 9 is "[" and "] " (3) plus "100.0%" (6), so a bar of 20 takes 29 columns and one of 4 takes
    // 13.
    return static_cast<std::size_t>(bar) + 9;
}

std::size_t progress_width(int bar) {
    return std::max(display_width(kTaskColumns[kProgressColumn].head), bar_cell_width(bar));
}

// Each column's widest cell, measured one task at a time.
std::vector<std::size_t> natural_widths(const std::vector<TaskView>& tasks, int bar) {
    // Starting from the headings keeps a column at least as wide as its heading, even with no
    // tasks.
    std::vector<std::size_t> widths;
    for (const auto& column : kTaskColumns) widths.push_back(display_width(column.head));
    for (const auto& t : tasks) {
        for (int c = 0; c < kColumnCount; ++c) {
            // This width follows from the bar alone and is set after the loop, allowing for
            // "100.0%" whatever the progress is now.
            if (c == kProgressColumn) continue;
            const auto column = static_cast<std::size_t>(c);
            widths[column] =
                std::max(widths[column], display_width(kTaskColumns[column].cell(t, bar)));
        }
    }
    widths[kProgressColumn] = progress_width(bar);
    return widths;
}

// Builds the heading and the task lines alike, so that they align; `source` is handed to `cell_of`
// untouched. layout.columns and layout.widths are read by the same index and must have the same
// length.
std::string table_line(const TaskLayout& layout, std::string (*cell_of)(int column, const void*),
                       const void* source) {
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        const int c = layout.columns[i];
        const bool last = i + 1 == layout.columns.size();
        std::string cell = cell_of(c, source);
        // The last column gets what the others leave: with a width of 80 and 60 used, 20 columns.
        // The test keeps the unsigned subtraction from wrapping.
        if (last && layout.width > used) cell = fit(cell, layout.width - used);
        const std::size_t w = display_width(cell);
        // Blanks go before a right-aligned cell and after a left-aligned one. The min gives no
        // padding, rather than a huge unsigned count, when a cell is wider than planned.
        if (kTaskColumns[c].align == Align::right)
            out.append(layout.widths[i] - std::min(w, layout.widths[i]), ' ');
        out += cell;
        if (!last) {
            if (kTaskColumns[c].align == Align::left)
                out.append(layout.widths[i] - std::min(w, layout.widths[i]), ' ');
            out += "  ";
            // Counts the planned width and the two blanks, not the cell's own width.
            used += layout.widths[i] + 2;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // Cuts a line that is still too long, as when the columns before the title already exceed the
    // width. A width of 0 means no limit.
    return layout.width > 0 ? fit(out, layout.width) : out;
}

}  // namespace

// Built from kSortFields on the first call and kept, so the reference stays valid.
const std::vector<std::string>& sort_fields() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& field : kSortFields) out.emplace_back(field.name);
        return out;
    }();
    return names;
}

// Stable, so tasks equal in this field keep their earlier order. An unknown field returns false
// and leaves the tasks as they were.
bool sort_tasks(std::vector<TaskView>& tasks, const std::string& field) {
    for (const auto& f : kSortFields) {
        if (field == f.name) {
            std::stable_sort(tasks.begin(), tasks.end(), f.less);
            return true;
        }
    }
    return false;
}

// Measures once with full bars, then fits the width in two steps: columns are dropped, counting on
// the shortest bar, and then the bar shrinks from its full length only as far as needed.
TaskLayout plan_task_table(const std::vector<TaskView>& tasks, std::size_t width) {
    TaskLayout layout;
    layout.width = width;
    for (int c = 0; c < kColumnCount; ++c) layout.columns.push_back(c);
    const std::vector<std::size_t> natural = natural_widths(tasks, kFullBar);
    layout.widths = natural;
    // Nothing to fit: no limit, or only the heading to print.
    if (width == 0 || tasks.empty()) return layout;
    const std::size_t longest_title = natural[kTitleColumn];
    // The width of the columns before the title, and the two blanks before it.
    const auto before_title = [&](int bar) {
        // Reads layout.columns at each call, so columns already dropped no longer count.
        std::size_t used = 0;
        for (int c : layout.columns) {
            if (c == kTitleColumn) continue;
            used += (c == kProgressColumn ? progress_width(bar)
                                          : natural[static_cast<std::size_t>(c)]) +
                    2;
        }
        return used;
    };
    // Below the table's least width, whole columns go, in a fixed order, before any line
    // would wrap.
    for (int dropped : kDropOrder) {
        // Say the columns before the title take 75 with the shortest bar, 11 of them for UP and
        // its blanks. At width 80, 75 + 10 is too much; without UP, 64 + 10 fits and the rest
        // stay. Titles all shorter than 10 ask only for their own length.
        if (before_title(kShortestBar) + std::min(longest_title, kLeastTitle) <= width) break;
        // Found by number, as positions shift once a column is gone.
        layout.columns.erase(std::find(layout.columns.begin(), layout.columns.end(), dropped));
    }
    // The bars give way to titles up to a reasonable room for them, not to the longest title
    // alone: one long title is cut instead of shortening every bar.
    const std::size_t title_room = std::min(longest_title, kTitleRoom);
    while (layout.bar > kShortestBar && before_title(layout.bar) + title_room > width) --layout.bar;
    // Rebuilt to match the columns left and the final bar. With 75 columns before the title at the
    // shortest bar, a width of 100 and a long title, the bar ends at 9: 80 + 20.
    layout.widths.clear();
    for (int c : layout.columns) {
        layout.widths.push_back(c == kProgressColumn ? progress_width(layout.bar)
                                                     : natural[static_cast<std::size_t>(c)]);
    }
    return layout;
}

std::string task_table_head(const TaskLayout& layout) {
    return table_line(
        layout, [](int c, const void*) { return std::string(kTaskColumns[c].head); }, nullptr);
}

std::string task_table_line(const TaskView& task, const TaskLayout& layout) {
    // table_line takes a plain function pointer, so its lambda cannot capture; the task and the
    // bar travel through this struct, which need only live until table_line returns.
    struct Source {
        const TaskView* task;
        int bar;
    } source{&task, layout.bar};
    return table_line(
        layout,
        [](int c, const void* s) {
            const auto* from = static_cast<const Source*>(s);
            return kTaskColumns[c].cell(*from->task, from->bar);
        },
        &source);
}

// One plan for all the tasks, so every line shares the same columns and widths.
void write_task_table(std::ostream& out, const std::vector<TaskView>& tasks, std::size_t width) {
    const TaskLayout layout = plan_task_table(tasks, width);
    out << task_table_head(layout) << '\n';
    for (const auto& task : tasks) out << task_table_line(task, layout) << '\n';
}

void order_tasks(std::vector<TaskView>& tasks, const std::string& field, bool reverse) {
    // With no field the tasks keep the order they came in.
    if (!field.empty()) sort_tasks(tasks, field);
    // Reverses the whole list, so tasks equal in the field swap their order too.
    if (reverse) std::reverse(tasks.begin(), tasks.end());
    // Done after the reversal, so unknown ETAs come last either way: 50, -1, 10 becomes 10, 50,
    // -1, or reversed 50, 10, -1.
    if (field == "eta") {
        std::stable_partition(tasks.begin(), tasks.end(),
                              [](const TaskView& t) { return t.eta_seconds >= 0; });
    }
}

std::string render_task_table(const std::vector<TaskView>& tasks, std::size_t width) {
    std::ostringstream out;
    write_task_table(out, tasks, width);
    return out.str();
}

std::string totals_line(const std::vector<TaskView>& tasks) {
    // A vector rather than a map, to list the states in the order they first appear. Statuses are
    // compared exactly here, unlike in has_status, so a difference in case makes two entries.
    std::vector<std::pair<std::string, int>> by_state;
    std::int64_t down = 0;
    std::int64_t up = 0;
    for (const auto& t : tasks) {
        auto it = std::find_if(by_state.begin(), by_state.end(),
                               [&](const auto& entry) { return entry.first == t.status; });
        if (it == by_state.end()) {
            by_state.emplace_back(t.status, 1);
        } else {
            ++it->second;
        }
        down += t.speed_download;
        up += t.speed_upload;
    }
    // Two tasks downloading and one paused start the line "3 tasks: 2 downloading, 1 paused"; with
    // no tasks, "0 tasks" is followed directly by the speeds.
    std::string line = with_thousands(static_cast<long long>(tasks.size())) +
                       (tasks.size() == 1 ? " task" : " tasks");
    for (std::size_t i = 0; i < by_state.size(); ++i) {
        line += (i == 0 ? ": " : ", ") + with_thousands(by_state[i].second) + " " +
                terminal_safe(by_state[i].first);
    }
    return line + "  down " + human_speed(down) + "  up " + human_speed(up);
}

// The texts are returned as the record has them, not passed through terminal_safe as the table's
// cells are; that is left to whoever prints them.
std::vector<std::pair<std::string, std::string>> task_details(const TaskView& t) {
    char ratio[32];
    // Two decimals, 1.5 as "1.50"; snprintf cuts a number too long for the buffer.
    std::snprintf(ratio, sizeof ratio, "%.2f", t.seed_ratio);
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"ID", std::string(t.id)},
        {"Title", std::string(t.title)},
        {"Status", std::string(t.status)},
        {"Type", std::string(t.type)},
        {"Progress", progress_bar(t.progress)},
        {"Size", human_size(t.size_total)},
        {"Downloaded", human_size(t.size_downloaded)},
        {"Uploaded", human_size(t.size_uploaded)},
        {"Speed", "down " + human_speed(t.speed_download) + ", up " + human_speed(t.speed_upload)},
        {"Time left", human_duration(t.eta_seconds)},
        {"Seed ratio", ratio},
        {"Peers", std::to_string(t.connected_peers) + " connected (" +
                      std::to_string(t.connected_seeders) + " seeders, " +
                      std::to_string(t.connected_leechers) + " leechers) of " +
                      std::to_string(t.total_peers)},
        {"Destination", std::string(t.destination)},
        {"User", std::string(t.username)},
        {"Created", local_time(t.create_time)},
        {"Started", local_time(t.started_time)},
        {"Completed", local_time(t.completed_time)},
        {"URI", std::string(t.uri)},
    };
    // Only a task with an error text gets this row, after all the others.
    if (!t.error_detail.empty()) pairs.emplace_back("Error", std::string(t.error_detail));
    return pairs;
}

}  // namespace synods_cli
