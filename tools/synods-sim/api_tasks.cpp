// SYNO.DownloadStation.Task: listing, lookup, the actions and adding tasks.
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "api_internal.h"
#include "task_parts.h"
#include "torrent_meta.h"

namespace synods_sim::api {
namespace {

struct Additions {
    bool detail = false;
    bool transfer = false;
    bool file = false;
    bool tracker = false;
    bool peer = false;

    bool any() const { return detail || transfer || file || tracker || peer; }
};

Additions read_additions(const Request& request) {
    Additions additions;
    const std::string* text = param(request, "additional");
    for (const auto word : split_list(text ? *text : std::string_view())) {
        additions.detail = additions.detail || word == "detail";
        additions.transfer = additions.transfer || word == "transfer";
        additions.file = additions.file || word == "file";
        additions.tracker = additions.tracker || word == "tracker";
        additions.peer = additions.peer || word == "peer";
    }
    return additions;
}

// Made-up names live only while the reply is built, so they are copied into it.
void copy_text(yyjson_mut_doc* doc, yyjson_mut_val* obj, const char* key, std::string_view text) {
    yyjson_mut_obj_add_strncpy(doc, obj, key, text.data(), text.size());
}

yyjson_mut_val* task_file_list(Call& call, const Task& task) {
    yyjson_mut_val* list = yyjson_mut_arr(call.doc);
    for (const FileView& file : task_files(call.state, task)) {
        yyjson_mut_val* entry = yyjson_mut_arr_add_obj(call.doc, list);
        copy_text(call.doc, entry, "filename", file.name);
        add_counter(call, entry, "size", file.size);
        add_counter(call, entry, "size_downloaded", file.downloaded);
        add_text(call.doc, entry, "priority", file.priority);
    }
    return list;
}

yyjson_mut_val* task_tracker_list(Call& call, const Task& task) {
    yyjson_mut_val* list = yyjson_mut_arr(call.doc);
    for (const TrackerView& tracker : task_trackers(call.state, task)) {
        yyjson_mut_val* entry = yyjson_mut_arr_add_obj(call.doc, list);
        copy_text(call.doc, entry, "url", tracker.url);
        add_text(call.doc, entry, "status", tracker.status);
        add_counter(call, entry, "seeds", tracker.seeds);
        add_counter(call, entry, "peers", tracker.peers);
        add_counter(call, entry, "update_timer", tracker.update_timer);
    }
    return list;
}

yyjson_mut_val* task_peer_list(Call& call, const Task& task) {
    yyjson_mut_val* list = yyjson_mut_arr(call.doc);
    for (const PeerView& peer : task_peers(call.state, task)) {
        yyjson_mut_val* entry = yyjson_mut_arr_add_obj(call.doc, list);
        copy_text(call.doc, entry, "address", peer.address);
        add_text(call.doc, entry, "agent", peer.agent);
        yyjson_mut_obj_add_real(call.doc, entry, "progress", peer.progress);
        add_counter(call, entry, "speed_download", peer.speed_download);
        add_counter(call, entry, "speed_upload", peer.speed_upload);
    }
    return list;
}

yyjson_mut_val* task_detail(Call& call, const Task& task) {
    yyjson_mut_val* detail = yyjson_mut_obj(call.doc);
    add_counter(call, detail, "completed_time", task.completed_time);
    add_counter(call, detail, "connected_leechers", connected_leechers(task));
    add_counter(call, detail, "connected_peers",
                connected_seeders(task) + connected_leechers(task));
    add_counter(call, detail, "connected_seeders", connected_seeders(task));
    add_counter(call, detail, "create_time", task.create_time);
    add_text(call.doc, detail, "destination", task.destination);
    if (task.status == Status::error) {
        yyjson_mut_obj_add_int(call.doc, detail, "error_code", task.error_code);
    }
    add_text(call.doc, detail, "priority", "auto");
    add_counter(call, detail, "started_time", task.started_time);
    add_counter(call, detail, "total_peers", total_peers(task));
    add_text(call.doc, detail, "uri", task.uri);
    const double waiting = task.status == Status::waiting ? task.wait_left : 0;
    add_counter(call, detail, "waiting_seconds", static_cast<std::int64_t>(waiting));
    return detail;
}

yyjson_mut_val* task_transfer(Call& call, const Task& task) {
    yyjson_mut_val* transfer = yyjson_mut_obj(call.doc);
    add_counter(call, transfer, "size_downloaded", static_cast<std::int64_t>(task.downloaded));
    add_counter(call, transfer, "size_uploaded", static_cast<std::int64_t>(task.uploaded));
    add_counter(call, transfer, "speed_download", speed_download(call.state, task));
    add_counter(call, transfer, "speed_upload", speed_upload(call.state, task));
    return transfer;
}

yyjson_mut_val* task_json(Call& call, const Task& task, Additions additions) {
    yyjson_mut_doc* doc = call.doc;
    yyjson_mut_val* obj = yyjson_mut_obj(doc);
    add_text(doc, obj, "id", task.id);
    add_text(doc, obj, "type", task.type);
    add_text(doc, obj, "username", task.username);
    add_text(doc, obj, "title", task.title);
    add_counter(call, obj, "size", task.size);
    add_text(doc, obj, "status", status_word(task.status));
    if (task.status == Status::error) {
        yyjson_mut_val* extra = yyjson_mut_obj(doc);
        add_text(doc, extra, "error_detail", "broken_link");
        yyjson_mut_obj_add_val(doc, obj, "status_extra", extra);
    }
    if (additions.any()) {
        yyjson_mut_val* additional = yyjson_mut_obj(doc);
        if (additions.detail) {
            yyjson_mut_obj_add_val(doc, additional, "detail", task_detail(call, task));
        }
        if (additions.file) {
            yyjson_mut_obj_add_val(doc, additional, "file", task_file_list(call, task));
        }
        if (additions.peer) {
            yyjson_mut_obj_add_val(doc, additional, "peer", task_peer_list(call, task));
        }
        if (additions.tracker) {
            yyjson_mut_obj_add_val(doc, additional, "tracker", task_tracker_list(call, task));
        }
        if (additions.transfer) {
            yyjson_mut_obj_add_val(doc, additional, "transfer", task_transfer(call, task));
        }
        yyjson_mut_obj_add_val(doc, obj, "additional", additional);
    }
    return obj;
}

// Pause, resume, delete and edit: the action runs on each id, and each gets its own error
// code in the reply; the request as a whole succeeds.
template <typename Action>
int act_on_tasks(Call& call, Action&& action) {
    const std::string* ids = param(call.request, "id");
    const auto wanted = split_list(ids ? *ids : std::string_view());
    if (wanted.empty()) return kInvalidParameter;  // [NAS]
    call.data = yyjson_mut_arr(call.doc);
    for (const auto id : wanted) {
        Task* task = find_task(call.state, id);
        yyjson_mut_val* result = yyjson_mut_obj(call.doc);
        yyjson_mut_obj_add_int(call.doc, result, "error", task ? action(*task) : kNoSuchTask);
        add_text(call.doc, result, "id", id);
        yyjson_mut_arr_append(call.data, result);
    }
    return 0;
}

int act_on_tasks(Call& call, int (*action)(State&, Task&)) {
    return act_on_tasks(call, [&](Task& task) { return action(call.state, task); });
}

std::string_view scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon);
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The last component of a URL's path, without query or fragment.
std::string_view last_path_component(std::string_view uri) {
    const auto authority = uri.find("://");
    if (authority != std::string_view::npos) uri.remove_prefix(authority + 3);
    uri = uri.substr(0, uri.find_first_of("?#"));
    while (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
    return uri.substr(uri.find_last_of('/') + 1);
}

// The values of a magnet link's fields of that name ("dn", "tr"), decoded, in order.
std::vector<std::string> magnet_fields(std::string_view uri, std::string_view name) {
    std::vector<std::string> values;
    const auto question = uri.find('?');
    if (question == std::string_view::npos) return values;
    for (auto rest = uri.substr(question + 1); !rest.empty();) {
        const auto amp = rest.find('&');
        const auto field = rest.substr(0, amp);
        const auto equals = field.find('=');
        if (equals != std::string_view::npos && field.substr(0, equals) == name) {
            values.push_back(percent_decode(field.substr(equals + 1)));
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return values;
}

// A title as the NAS shows one before it knows better: a magnet's display name, an ed2k
// link's file name, or the file name in the URL. Bytes stay as they come, valid UTF-8 or not.
std::string title_of(std::string_view uri) {
    const auto scheme = scheme_of(uri);
    if (scheme == "magnet") {
        const auto names = magnet_fields(uri, "dn");
        return names.empty() ? std::string(uri) : names.front();
    }
    if (scheme == "ed2k") {
        // ed2k://|file|NAME|SIZE|HASH|/
        const auto start = uri.find("|file|");
        if (start != std::string_view::npos) {
            const auto name = uri.substr(start + 6);
            return percent_decode(name.substr(0, name.find('|')));
        }
    }
    return percent_decode(last_path_component(uri));
}

// [NAS] A comma inside one URL of the list comes encoded (%2C), so that the
// list splits only between URLs; the task keeps the URL as it was given.
std::string with_commas(std::string_view piece) {
    std::string out;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] == '%' && i + 2 < piece.size() && piece[i + 1] == '2' &&
            (piece[i + 2] == 'C' || piece[i + 2] == 'c')) {
            out += ',';
            i += 2;
        } else {
            out += piece[i];
        }
    }
    return out;
}

NewTask task_from_uri(std::string_view uri) {
    NewTask spec;
    const auto scheme = scheme_of(uri);
    if (scheme == "magnet" || ends_with(last_path_component(uri), ".torrent")) {
        spec.type = "bt";
        if (scheme == "magnet") spec.trackers = magnet_fields(uri, "tr");
    } else if (scheme == "ed2k") {
        spec.type = "emule";
    } else if (scheme == "ftp" || scheme == "ftps") {
        spec.type = "ftp";
    } else {
        spec.type = "http";
    }
    spec.uri = std::string(uri);
    spec.title = title_of(uri);
    if (spec.title.empty()) spec.title = spec.uri;
    return spec;
}

NewTask task_from_torrent(const Part& file) {
    NewTask spec;
    spec.type = "bt";
    spec.uri = file.filename;
    if (auto meta = read_torrent_meta(file.content)) {
        spec.title = std::move(meta->name);
        spec.size = meta->size;
        spec.described = true;
        spec.files = std::move(meta->files);
        spec.trackers = std::move(meta->trackers);
    } else {
        std::string_view name = file.filename;
        if (ends_with(name, ".torrent")) name.remove_suffix(8);
        spec.title = name.empty() ? "upload" : std::string(name);
    }
    return spec;
}

// Adds the tasks at the destination asked for (none or empty: the default) and replies
// with their ids.
int add_tasks(Call& call, std::vector<NewTask> specs, const std::string* given) {
    const auto destination = !given || given->empty() ? call.state.config.default_destination
                                                      : resolve_destination(call.state, *given);
    if (!destination) return kDestinationDenied;  // [NAS]
    yyjson_mut_val* ids = yyjson_mut_arr(call.doc);
    for (auto& spec : specs) {
        spec.destination = *destination;
        spec.username = call.account;
        const Task& task = add_task(call.state, std::move(spec));
        yyjson_mut_arr_add_strn(call.doc, ids, task.id.data(), task.id.size());
    }
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_val(call.doc, call.data, "task_id", ids);
    return 0;
}

int refuse_field(Call& call, std::string name) {
    call.error_field = std::move(name);
    return kRequiredField;
}

using JsonDoc = std::unique_ptr<yyjson_doc, decltype(&yyjson_doc_free)>;

JsonDoc read_json(const std::string* text) {
    // A URL or name in a legacy encoding is kept as its bytes, as everywhere else.
    const yyjson_read_flag flags = YYJSON_READ_ALLOW_INVALID_UNICODE;
    return JsonDoc(text ? yyjson_read(text->data(), text->size(), flags) : nullptr,
                   &yyjson_doc_free);
}

// The text a field holds as a JSON string ("\"video\""), or nothing.
std::optional<std::string> json_string(const std::string* text) {
    const JsonDoc doc = read_json(text);
    yyjson_val* root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    if (!yyjson_is_str(root)) return std::nullopt;
    return std::string(yyjson_get_str(root), yyjson_get_len(root));
}

// The texts a field holds as a JSON list of strings, or nothing.
std::optional<std::vector<std::string>> json_string_list(const std::string* text) {
    const JsonDoc doc = read_json(text);
    yyjson_val* root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    if (!yyjson_is_arr(root)) return std::nullopt;
    std::vector<std::string> out;
    yyjson_val* item = nullptr;
    yyjson_arr_iter iter = yyjson_arr_iter_with(root);
    while ((item = yyjson_arr_iter_next(&iter))) {
        if (!yyjson_is_str(item)) return std::nullopt;
        out.emplace_back(yyjson_get_str(item), yyjson_get_len(item));
    }
    return out;
}

// The names of the request's body fields that are among `expected`, in the order sent.
std::vector<std::string> body_fields_among(const Request& request,
                                           const std::vector<std::string>& expected) {
    std::vector<std::string> sent;
    const auto keep = [&](const std::string& name) {
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) {
            sent.push_back(name);
        }
    };
    for (const Part& part : request.parts) keep(part.name);
    for (const std::string& name : request.body_fields) keep(name);
    return sent;
}

const std::vector<std::string> kCreateFields = {"api", "version", "method", "type"};

// The fields in the order the NAS reads them, then the files, the last parts of the body.
bool in_upload_order(const Request& request, const std::vector<std::string>& files) {
    std::vector<std::string> expected = kCreateFields;
    expected.insert(expected.end(), {"file", "destination", "create_list"});
    expected.insert(expected.end(), files.begin(), files.end());
    return body_fields_among(request, expected) == expected &&
           request.parts.back().name == files.back();
}

// The URL form: the same fields, with `url` in the place of `file`, all in the body.
bool in_url_order(const Request& request) {
    std::vector<std::string> expected = kCreateFields;
    expected.insert(expected.end(), {"url", "destination", "create_list"});
    return body_fields_among(request, expected) == expected;
}

// The upload's torrents, each a part named in the `file` list.
int torrents_of_upload(Call& call, std::vector<NewTask>& specs) {
    const Request& request = call.request;
    const auto files = json_string_list(param(request, "file"));
    if (!files || files->empty()) return refuse_field(call, "file");  // [NAS]
    for (const std::string& name : *files) {
        const Part* part = find_part(request, name);
        if (!part || part->filename.empty()) return refuse_field(call, name);  // [NAS]
        if (part->content.empty()) return kUploadFailed;                       // [NAS]
        specs.push_back(task_from_torrent(*part));
    }
    if (!in_upload_order(request, *files)) return kInvalidParameter;  // [strict]
    return 0;
}

int uris_of_form(Call& call, std::vector<NewTask>& specs) {
    const auto urls = json_string_list(param(call.request, "url"));
    if (!urls || urls->empty()) return refuse_field(call, "url");  // [NAS]
    for (const std::string& url : *urls) {
        if (trim(url).empty()) return refuse_field(call, "url");  // [NAS]
        specs.push_back(task_from_uri(trim(url)));
    }
    if (!in_url_order(call.request)) return kInvalidParameter;  // [strict]
    return 0;
}

}  // namespace

int task_list(Call& call) {
    const Additions additions = read_additions(call.request);
    return reply_listing(call, "tasks", call.state.tasks, [&](const auto& entry) {
        return task_json(call, entry.second, additions);
    });
}

// Every id must name a task; one unknown id makes the whole lookup fail with 404.
int task_getinfo(Call& call) {
    const std::string* ids = param(call.request, "id");
    const auto wanted = split_list(ids ? *ids : std::string_view());
    if (wanted.empty()) return kInvalidParameter;  // [NAS]
    const Additions additions = read_additions(call.request);
    yyjson_mut_val* tasks = yyjson_mut_arr(call.doc);
    for (const auto id : wanted) {
        const Task* task = find_task(call.state, id);
        if (!task) return kNoSuchTask;  // [NAS]
        yyjson_mut_arr_append(tasks, task_json(call, *task, additions));
    }
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_val(call.doc, call.data, "tasks", tasks);
    return 0;
}

int task_pause(Call& call) {
    return act_on_tasks(call, pause_task);
}

int task_resume(Call& call) {
    return act_on_tasks(call, resume_task);
}

// There are no files behind the tasks, so forcing completion (keeping what an unfinished
// task has downloaded) only needs to be a well-formed choice.
int task_delete(Call& call) {
    const std::string* force = param(call.request, "force_complete");
    if (force && *force != "true" && *force != "false") return kInvalidParameter;  // [strict]
    return act_on_tasks(call, delete_task);
}

// A torrent upload makes one task; a uri value may hold several URIs joined by commas, as
// the NAS takes them, and makes one task each.
int task_create(Call& call) {
    std::vector<NewTask> specs;
    const std::string* uri = param(call.request, "uri");
    if (const Part* file = find_part(call.request, "file")) {
        // [NAS] Current firmware took this upload away; SYNO.DownloadStation2.Task took over.
        if (firmware_at_least(call, 7)) return kInvalidParameter;
        if (file->content.empty()) return kUploadFailed;  // [NAS]
        specs.push_back(task_from_torrent(*file));
    } else if (uri) {
        for (const auto piece : split_list(*uri))
            specs.push_back(task_from_uri(with_commas(piece)));
    }
    if (specs.empty()) return kInvalidParameter;  // [NAS]
    return add_tasks(call, std::move(specs), param(call.request, "destination"));
}

// The task API of current firmware: every field is JSON; `type` "file" uploads the parts
// that the list in `file` names, `type` "url" adds the URLs of the list in `url`.
int task2_create(Call& call) {
    const Request& request = call.request;
    const auto type = json_string(param(request, "type"));
    if (!type || (*type != "file" && *type != "url")) return refuse_field(call, "type");  // [NAS]
    const auto destination = json_string(param(request, "destination"));
    if (!destination) return refuse_field(call, "destination");  // [NAS]
    const std::string* create_list = param(request, "create_list");
    if (!create_list || (*create_list != "false" && *create_list != "true")) {
        return refuse_field(call, "create_list");  // [NAS]
    }
    std::vector<NewTask> specs;
    const int refused =
        *type == "file" ? torrents_of_upload(call, specs) : uris_of_form(call, specs);
    if (refused != 0) return refused;
    return add_tasks(call, std::move(specs), &*destination);
}

// Moves tasks to another folder, which must exist in a share; each task gets its own
// error code, as for the actions.
int task_edit(Call& call) {
    const std::string* ids = param(call.request, "id");
    const std::string* given = param(call.request, "destination");
    if (!ids || split_list(*ids).empty() || !given || given->empty()) {
        return kInvalidParameter;  // [NAS]
    }
    const auto destination = resolve_destination(call.state, *given);
    if (!destination || !folder_exists(call.state, "/" + *destination)) {
        return kDestinationDenied;  // [NAS]
    }
    return act_on_tasks(call, [&](Task& task) {
        task.destination = *destination;
        return 0;
    });
}

}  // namespace synods_sim::api
