// A task in full (record, files, trackers, peers) as tables, for show and watch.
#include "details_view.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "format.h"
#include "json_read.h"
#include "task_view.h"
#include "wrap.h"

namespace synods_cli {
namespace {

constexpr int kFileBar = 10;

std::string percent(double fraction) {
    char text[16];
    // The clamp keeps a fraction outside 0 to 1 from printing below 0% or above 100%; 0.4567 gives
    // "45.7%".
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * std::min(std::max(fraction, 0.0), 1.0));
    return text;
}

// One part of the task: its heading, its columns, and a row per element of its array.
struct Part {
    const char* heading;
    const char* array;
    std::vector<const char*> header;
    std::vector<Align> align;
    std::size_t wrapped;  // the column that wraps; kCut: none, the wide columns are cut
    std::vector<std::string> (*row)(yyjson_val* element);
    bool torrent_only;  // left out, when empty, for a task that is not BitTorrent
};

constexpr std::size_t kCut = SIZE_MAX;
// The least a cut column keeps: a few characters and the "…".
constexpr std::size_t kLeastCut = 6;

std::vector<std::string> file_row(yyjson_val* file) {
    return {std::to_string(int_member(file, "index")),
            progress_bar(real_member(file, "progress"), kFileBar),
            human_size(int_member(file, "size")), text_member(file, "priority"),
            text_member(file, "name")};
}

std::vector<std::string> tracker_row(yyjson_val* tracker) {
    return {text_member(tracker, "url"), text_member(tracker, "status"),
            std::to_string(int_member(tracker, "seeds")),
            std::to_string(int_member(tracker, "peers"))};
}

std::vector<std::string> peer_row(yyjson_val* peer) {
    return {text_member(peer, "address"), text_member(peer, "agent"),
            percent(real_member(peer, "progress")), human_speed(int_member(peer, "speed_download")),
            human_speed(int_member(peer, "speed_upload"))};
}

const Part kParts[] = {
    {"Files",
     "files",
     {"#", "PROGRESS", "SIZE", "PRIORITY", "NAME"},
     {Align::right, Align::left, Align::right},
     4,
     file_row,
     false},
    {"Trackers",
     "trackers",
     {"URL", "STATUS", "SEEDS", "PEERS"},
     {Align::left, Align::left, Align::right, Align::right},
     0,
     tracker_row,
     true},
    {"Peers",
     "peers",
     {"ADDRESS", "CLIENT", "PROGRESS", "DOWN", "UP"},
     {Align::left, Align::left, Align::right, Align::right, Align::right},
     kCut,
     peer_row,
     true},
};

// The table in `width` columns by cutting its left-aligned columns (addresses, clients) with
// "…": the widest is cut first, each to kLeastCut at most, so that every wide column gives
// its share.
std::string render_cut_table(Table table, std::size_t width) {
    const std::size_t columns = table.header.size();
    std::vector<std::size_t> widths(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        widths[c] = display_width(table.header[c]);
        for (const auto& row : table.rows) {
            widths[c] = std::max(widths[c], display_width(terminal_safe(row[c])));
        }
    }
    const auto cuttable = [&](std::size_t c) {
        return c >= table.align.size() || table.align[c] == Align::left;
    };
    std::size_t total = 2 * (columns - 1);
    for (const std::size_t w : widths) total += w;
    while (width > 0 && total > width) {
        std::size_t widest = columns;
        for (std::size_t c = 0; c < columns; ++c) {
            if (cuttable(c) && widths[c] > std::max(kLeastCut, display_width(table.header[c])) &&
                (widest == columns || widths[c] > widths[widest])) {
                widest = c;
            }
        }
        if (widest == columns) break;
        --widths[widest];
        --total;
    }
    for (auto& row : table.rows) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (cuttable(c)) row[c] = fit(terminal_safe(row[c]), widths[c]);
        }
    }
    return render_table(table);
}

std::string render_part(const Part& part, yyjson_val* details, std::size_t width) {
    Table table;
    for (const char* column : part.header) table.header.emplace_back(column);
    table.align = part.align;
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_obj_get(details, part.array));
    while (yyjson_val* element = yyjson_arr_iter_next(&iter)) {
        if (yyjson_is_obj(element)) table.rows.push_back(part.row(element));
    }
    if (table.rows.empty()) return std::string(part.heading) + ": none\n";
    const std::string heading = std::string(part.heading) + " (" +
                                with_thousands(static_cast<long long>(table.rows.size())) + ")\n";
    return heading + (part.wrapped == kCut ? render_cut_table(std::move(table), width)
                                           : render_wrapped_table(table, width, part.wrapped));
}

// The few fields the watch's page starts with; `show` has them all.
std::vector<std::pair<std::string, std::string>> summary(const TaskView& t) {
    return {
        {"ID", std::string(t.id)},
        {"Title", std::string(t.title)},
        {"Status", std::string(t.status)},
        {"Progress", progress_bar(t.progress)},
        {"Speed", "down " + human_speed(t.speed_download) + ", up " + human_speed(t.speed_upload)}};
}

}  // namespace

std::string render_task_parts(yyjson_val* details, std::size_t width) {
    const bool torrent = read_task(details).type == "bt";
    std::string out;
    for (const Part& part : kParts) {
        if (part.torrent_only && !torrent &&
            yyjson_arr_size(yyjson_obj_get(details, part.array)) == 0) {
            continue;
        }
        if (!out.empty()) out += '\n';
        out += render_part(part, details, width);
    }
    return out;
}

std::string render_task_in_full(yyjson_val* details, std::size_t width) {
    return render_pairs(task_details(read_task(details))) + "\n" +
           render_task_parts(details, width);
}

namespace {

// The page below its two head lines, each line fitted to `columns`.
std::vector<std::string> page_body(yyjson_val* details, std::size_t columns) {
    std::istringstream body(render_pairs(summary(read_task(details))) + "\n" +
                            render_task_parts(details, columns));
    std::vector<std::string> lines;
    for (std::string line; std::getline(body, line);) {
        lines.push_back(columns > 0 ? fit(line, columns) : line);
    }
    return lines;
}

// Lines parted by line ends, at most `rows` (0: all) of them: when they do not fit, the last
// says how many more there are.
std::string frame_of(std::vector<std::string> lines, std::size_t columns, std::size_t rows) {
    if (rows > 0 && lines.size() > rows) {
        const std::size_t kept = rows > 1 ? rows - 1 : 0;
        const std::size_t more = lines.size() - kept;
        lines.resize(kept);
        lines.push_back(fit("(" + with_thousands(static_cast<long long>(more)) + " more lines)",
                            columns ? columns : SIZE_MAX));
        lines.resize(rows);
    }
    std::string frame;
    for (std::size_t i = 0; i < lines.size(); ++i) frame += (i > 0 ? "\n" : "") + lines[i];
    return frame;
}

constexpr std::size_t kPageHead = 2;

// The largest first line of the body that still fills the page.
std::size_t scroll_limit(std::size_t body, std::size_t rows) {
    const std::size_t room = rows > kPageHead ? rows - kPageHead : 0;
    return rows == 0 || body <= room ? 0 : body - room;
}

}  // namespace

std::size_t details_scroll_limit(yyjson_val* details, std::size_t columns, std::size_t rows) {
    return scroll_limit(page_body(details, columns).size(), rows);
}

std::string render_details_frame(const std::string& title, const std::string& status,
                                 yyjson_val* details, std::size_t columns, std::size_t rows,
                                 std::size_t scroll) {
    const std::size_t width = columns ? columns : SIZE_MAX;
    std::vector<std::string> lines = {fit(terminal_safe(title), width),
                                      fit(terminal_safe(status), width)};
    const std::vector<std::string> body = page_body(details, columns);
    // Held to the page: its last line at the bottom at most.
    const std::size_t first = std::min(scroll, scroll_limit(body.size(), rows));
    lines.insert(lines.end(), body.begin() + static_cast<std::ptrdiff_t>(first), body.end());
    return frame_of(std::move(lines), columns, rows);
}

std::string render_keys_frame(const std::string& title, const std::string& heading,
                              const std::vector<std::string>& keys, std::size_t columns,
                              std::size_t rows) {
    const std::size_t width = columns ? columns : SIZE_MAX;
    std::vector<std::string> lines = {fit(terminal_safe(title), width), fit(heading, width)};
    for (const std::string& key : keys) lines.push_back(fit(key, width));
    return frame_of(std::move(lines), columns, rows);
}

}  // namespace synods_cli
