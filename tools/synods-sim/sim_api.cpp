#include "sim_api.h"

#include <yyjson.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "torrent_meta.h"

namespace synods_sim {
namespace {

// Status codes of the Web API, as a NAS gives them.
constexpr int kInvalidParameter = 101;
constexpr int kNoSuchApi = 102;
constexpr int kNoSuchMethod = 103;
constexpr int kVersionUnsupported = 104;
constexpr int kInvalidSid = 119;
constexpr int kLoginRefused = 400;  // the Auth API's "no such account or wrong password"
constexpr int kUploadFailed = 400;  // the Task API's own 400
constexpr int kDestinationDenied = 403;
constexpr int kNoSuchTask = 404;
constexpr int kNoSuchFolder = 408;  // the File Station API's "no such file"

// The same as the writer would produce, for when even writing fails.
constexpr std::string_view kWriteFailedReply = R"({"error":{"code":100},"success":false})";

using MutDoc = std::unique_ptr<yyjson_mut_doc, decltype(&yyjson_mut_doc_free)>;
using WrittenText = std::unique_ptr<char, decltype(&std::free)>;

// One request on its way through: the handler fills `data` (or leaves it empty, for
// methods whose reply carries none) and returns 0 or a status code.
struct Call {
    State& state;
    const Request& request;
    yyjson_mut_doc* doc;
    yyjson_mut_val* data = nullptr;
    std::string account;  // the session's account; empty for the login
};

using Handler = int (*)(Call&);

struct Api {
    std::string_view name;
    std::string_view path;
    int min_version;
    int max_version;
};

constexpr Api kApis[] = {
    {"SYNO.API.Auth", "/webapi/entry.cgi", 1, 7},
    {"SYNO.DownloadStation.Info", "/webapi/DownloadStation/info.cgi", 1, 2},
    {"SYNO.DownloadStation.Statistic", "/webapi/DownloadStation/statistic.cgi", 1, 1},
    {"SYNO.DownloadStation.Task", "/webapi/DownloadStation/task.cgi", 1, 3},
    {"SYNO.FileStation.List", "/webapi/entry.cgi", 1, 2},
};

// --- Reading the request ---

const std::string* param(const Request& request, std::string_view name) {
    const auto found = request.params.find(name);
    return found == request.params.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The pieces of a comma-separated value, trimmed, without empty ones.
std::vector<std::string_view> split_list(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto piece = trim(text.substr(0, comma));
        if (!piece.empty()) pieces.push_back(piece);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return pieces;
}

std::optional<std::string_view> cookie_value(std::string_view cookie, std::string_view name) {
    while (!cookie.empty()) {
        const auto semicolon = cookie.find(';');
        const auto pair = trim(cookie.substr(0, semicolon));
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
        cookie =
            semicolon == std::string_view::npos ? std::string_view() : cookie.substr(semicolon + 1);
    }
    return std::nullopt;
}

// A NAS takes the session id from the parameter and from the cookie; both must name it.
std::optional<std::string> session_account(const State& state, const Request& request) {
    const std::string* sid = param(request, "_sid");
    if (!sid || sid->empty() || cookie_value(request.cookie, "id") != *sid) return std::nullopt;
    const auto found = state.sessions.find(*sid);
    if (found == state.sessions.end()) return std::nullopt;
    return found->second;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding for the parts of a URI that make a title; a stray % stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// --- Writing the reply ---

void add_text(yyjson_mut_doc* doc, yyjson_mut_val* obj, const char* key, std::string_view text) {
    // Refers to the text without copying: state and request outlive the writing of the reply.
    yyjson_mut_obj_add_strn(doc, obj, key, text.data(), text.size());
}

// Counters go out as integers, or as decimal strings when the run asks for that form.
void add_counter(Call& call, yyjson_mut_val* obj, const char* key, std::int64_t value) {
    if (!call.state.settings.string_counters) {
        yyjson_mut_obj_add_int(call.doc, obj, key, value);
        return;
    }
    char text[24];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    yyjson_mut_obj_add_strncpy(call.doc, obj, key, text, static_cast<std::size_t>(end - text));
}

std::string write_reply(Call& call, int code) {
    yyjson_mut_doc* doc = call.doc;
    yyjson_mut_val* root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    if (code == 0) {
        if (call.data) yyjson_mut_obj_add_val(doc, root, "data", call.data);
    } else {
        yyjson_mut_val* error = yyjson_mut_obj(doc);
        yyjson_mut_obj_add_int(doc, error, "code", code);
        yyjson_mut_obj_add_val(doc, root, "error", error);
    }
    yyjson_mut_obj_add_bool(doc, root, "success", code == 0);
    std::size_t length = 0;
    const WrittenText text(yyjson_mut_write(doc, 0, &length), &std::free);
    if (!text) return std::string(kWriteFailedReply);
    return std::string(text.get(), length);
}

struct Page {
    std::int64_t offset = 0;
    std::int64_t limit = -1;  // -1: to the end
};

std::optional<Page> read_page(const Request& request) {
    Page page;
    const std::string* offset = param(request, "offset");
    const std::string* limit = param(request, "limit");
    if (offset) page.offset = parse_int(*offset).value_or(-1);
    if (limit) page.limit = parse_int(*limit).value_or(-2);
    if (page.offset < 0 || page.limit < -1) return std::nullopt;
    return page;
}

// A listing's data, {"offset":O,"<key>":[...],"total":N}, holding the page that the
// request's offset and limit ask for.
template <typename Items, typename MakeItem>
int reply_listing(Call& call, const char* key, const Items& items, MakeItem&& make_item) {
    const auto page = read_page(call.request);
    if (!page) return kInvalidParameter;
    yyjson_mut_val* list = yyjson_mut_arr(call.doc);
    std::int64_t index = 0;
    for (const auto& item : items) {
        const bool before_end = page->limit < 0 || index < page->offset + page->limit;
        if (index >= page->offset && before_end) yyjson_mut_arr_append(list, make_item(item));
        ++index;
    }
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_int(call.doc, call.data, "offset", page->offset);
    yyjson_mut_obj_add_val(call.doc, call.data, key, list);
    yyjson_mut_obj_add_int(call.doc, call.data, "total", index);
    return 0;
}

yyjson_mut_val* folder_entry(Call& call, std::string_view name, std::string_view path) {
    yyjson_mut_val* entry = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_true(call.doc, entry, "isdir");
    add_text(call.doc, entry, "name", name);
    yyjson_mut_obj_add_strncpy(call.doc, entry, "path", path.data(), path.size());
    return entry;
}

// --- Tasks in replies ---

struct Additions {
    bool detail = false;
    bool transfer = false;
};

Additions read_additions(const Request& request) {
    Additions additions;
    const std::string* text = param(request, "additional");
    for (const auto word : split_list(text ? *text : std::string_view())) {
        additions.detail = additions.detail || word == "detail";
        additions.transfer = additions.transfer || word == "transfer";
    }
    return additions;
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
    if (additions.detail || additions.transfer) {
        yyjson_mut_val* additional = yyjson_mut_obj(doc);
        if (additions.detail)
            yyjson_mut_obj_add_val(doc, additional, "detail", task_detail(call, task));
        if (additions.transfer) {
            yyjson_mut_obj_add_val(doc, additional, "transfer", task_transfer(call, task));
        }
        yyjson_mut_obj_add_val(doc, obj, "additional", additional);
    }
    return obj;
}

// --- Auth ---

int auth_login(Call& call) {
    const std::string* account = param(call.request, "account");
    const std::string* password = param(call.request, "passwd");
    if (!account || !password) return kInvalidParameter;
    const Settings& settings = call.state.settings;
    if (*account != settings.account || *password != settings.password) return kLoginRefused;
    const Session session = open_session(call.state, *account);
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_strncpy(call.doc, call.data, "did", session.did.data(), session.did.size());
    yyjson_mut_obj_add_strncpy(call.doc, call.data, "sid", session.sid.data(), session.sid.size());
    return 0;
}

int auth_logout(Call& call) {
    close_session(call.state, *param(call.request, "_sid"));
    return 0;
}

// --- Download Station information, configuration and statistics ---

int info_getinfo(Call& call) {
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_true(call.doc, call.data, "is_manager");
    yyjson_mut_obj_add_int(call.doc, call.data, "version", 3543);
    yyjson_mut_obj_add_str(call.doc, call.data, "version_string", "3.8.16-3543");
    return 0;
}

int info_getconfig(Call& call) {
    const ServerConfig& config = call.state.config;
    yyjson_mut_doc* doc = call.doc;
    call.data = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_int(doc, call.data, "bt_max_download", config.bt_max_download);
    yyjson_mut_obj_add_int(doc, call.data, "bt_max_upload", config.bt_max_upload);
    add_text(doc, call.data, "default_destination", config.default_destination);
    yyjson_mut_obj_add_false(doc, call.data, "emule_enabled");
    yyjson_mut_obj_add_int(doc, call.data, "ftp_max_download", 0);
    yyjson_mut_obj_add_int(doc, call.data, "http_max_download", 0);
    yyjson_mut_obj_add_false(doc, call.data, "unzip_service_enabled");
    return 0;
}

// Changes only what the request names, and nothing when one value is unusable.
int info_setserverconfig(Call& call) {
    ServerConfig next = call.state.config;
    bool changed = false;
    const std::pair<const char*, std::int64_t ServerConfig::*> kLimits[] = {
        {"bt_max_download", &ServerConfig::bt_max_download},
        {"bt_max_upload", &ServerConfig::bt_max_upload},
    };
    for (const auto& [name, field] : kLimits) {
        const std::string* text = param(call.request, name);
        if (!text) continue;
        const auto value = parse_int(*text);
        if (!value || *value < 0) return kInvalidParameter;
        next.*field = *value;
        changed = true;
    }
    if (const std::string* destination = param(call.request, "default_destination")) {
        auto resolved = resolve_destination(call.state, *destination);
        if (!resolved) return kDestinationDenied;
        next.default_destination = std::move(*resolved);
        changed = true;
    }
    if (!changed) return kInvalidParameter;
    set_config(call.state, std::move(next));
    return 0;
}

int statistic_getinfo(Call& call) {
    std::int64_t down = 0;
    std::int64_t up = 0;
    for (const auto& [number, task] : call.state.tasks) {
        down += speed_download(call.state, task);
        up += speed_upload(call.state, task);
    }
    call.data = yyjson_mut_obj(call.doc);
    add_counter(call, call.data, "speed_download", down);
    add_counter(call, call.data, "speed_upload", up);
    return 0;
}

// --- Tasks ---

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
    if (wanted.empty()) return kInvalidParameter;
    const Additions additions = read_additions(call.request);
    yyjson_mut_val* tasks = yyjson_mut_arr(call.doc);
    for (const auto id : wanted) {
        const Task* task = find_task(call.state, id);
        if (!task) return kNoSuchTask;
        yyjson_mut_arr_append(tasks, task_json(call, *task, additions));
    }
    call.data = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_val(call.doc, call.data, "tasks", tasks);
    return 0;
}

// Pause, resume and delete: the action runs on each id, and each gets its own error code
// in the reply; the request as a whole succeeds.
int act_on_tasks(Call& call, int (*action)(State&, Task&)) {
    const std::string* ids = param(call.request, "id");
    const auto wanted = split_list(ids ? *ids : std::string_view());
    if (wanted.empty()) return kInvalidParameter;
    call.data = yyjson_mut_arr(call.doc);
    for (const auto id : wanted) {
        Task* task = find_task(call.state, id);
        yyjson_mut_val* result = yyjson_mut_obj(call.doc);
        yyjson_mut_obj_add_int(call.doc, result, "error",
                               task ? action(call.state, *task) : kNoSuchTask);
        add_text(call.doc, result, "id", id);
        yyjson_mut_arr_append(call.data, result);
    }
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
    if (force && *force != "true" && *force != "false") return kInvalidParameter;
    return act_on_tasks(call, delete_task);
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

// A title as the NAS shows one before it knows better: a magnet's display name, an ed2k
// link's file name, or the file name in the URL.
std::string title_of(std::string_view uri) {
    const auto scheme = scheme_of(uri);
    if (scheme == "magnet") {
        const auto query = uri.substr(uri.find('?') + 1);
        for (auto rest = query; !rest.empty();) {
            const auto amp = rest.find('&');
            const auto field = rest.substr(0, amp);
            if (field.substr(0, 3) == "dn=") return percent_decode(field.substr(3));
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        }
        return std::string(uri);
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

NewTask task_from_uri(std::string_view uri) {
    NewTask spec;
    const auto scheme = scheme_of(uri);
    if (scheme == "magnet" || ends_with(last_path_component(uri), ".torrent")) {
        spec.type = "bt";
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

NewTask task_from_torrent(const Upload& file) {
    NewTask spec;
    spec.type = "bt";
    spec.uri = file.filename;
    if (const auto meta = read_torrent_meta(file.content)) {
        spec.title = meta->name;
        spec.size = meta->size;
    } else {
        std::string_view name = file.filename;
        if (ends_with(name, ".torrent")) name.remove_suffix(8);
        spec.title = name.empty() ? "upload" : std::string(name);
    }
    return spec;
}

// A torrent upload makes one task; a uri value may hold several URIs joined by commas, as
// the NAS takes them, and makes one task each.
int task_create(Call& call) {
    std::vector<NewTask> specs;
    const std::string* uri = param(call.request, "uri");
    if (call.request.file) {
        if (call.request.file->content.empty()) return kUploadFailed;
        specs.push_back(task_from_torrent(*call.request.file));
    } else if (uri) {
        for (const auto piece : split_list(*uri)) specs.push_back(task_from_uri(piece));
    }
    if (specs.empty()) return kInvalidParameter;
    const std::string* given = param(call.request, "destination");
    const auto destination = !given || given->empty() ? call.state.config.default_destination
                                                      : resolve_destination(call.state, *given);
    if (!destination) return kDestinationDenied;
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

// --- File Station ---

int file_list_share(Call& call) {
    return reply_listing(call, "shares", call.state.settings.shares, [&](const std::string& name) {
        return folder_entry(call, name, "/" + name);
    });
}

int file_list(Call& call) {
    const std::string* folder = param(call.request, "folder_path");
    const std::string* filetype = param(call.request, "filetype");
    if (!folder || folder->empty()) return kInvalidParameter;
    if (filetype && *filetype != "dir" && *filetype != "file" && *filetype != "all") {
        return kInvalidParameter;
    }
    std::string_view path = *folder;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.front() != '/' || !folder_exists(call.state, path)) return kNoSuchFolder;
    // The simulated shares hold folders only, so asking for files finds none.
    const auto found = filetype && *filetype == "file" ? std::vector<std::string_view>()
                                                       : subfolders(call.state, path);
    return reply_listing(call, "files", found, [&](std::string_view child) {
        return folder_entry(call, child.substr(child.find_last_of('/') + 1), child);
    });
}

struct Method {
    std::string_view api;
    std::string_view name;
    Handler handler;
    bool needs_session;
};

const Method kMethods[] = {
    {"SYNO.API.Auth", "login", auth_login, false},
    {"SYNO.API.Auth", "logout", auth_logout, true},
    {"SYNO.DownloadStation.Info", "getinfo", info_getinfo, true},
    {"SYNO.DownloadStation.Info", "getconfig", info_getconfig, true},
    {"SYNO.DownloadStation.Info", "setserverconfig", info_setserverconfig, true},
    {"SYNO.DownloadStation.Statistic", "getinfo", statistic_getinfo, true},
    {"SYNO.DownloadStation.Task", "list", task_list, true},
    {"SYNO.DownloadStation.Task", "getinfo", task_getinfo, true},
    {"SYNO.DownloadStation.Task", "pause", task_pause, true},
    {"SYNO.DownloadStation.Task", "resume", task_resume, true},
    {"SYNO.DownloadStation.Task", "delete", task_delete, true},
    {"SYNO.DownloadStation.Task", "create", task_create, true},
    {"SYNO.FileStation.List", "list_share", file_list_share, true},
    {"SYNO.FileStation.List", "list", file_list, true},
};

// The checks a NAS makes before a method runs, in its order: the API and where it is
// served, the method, the version, then the session.
int dispatch(Call& call) {
    const Request& request = call.request;
    const std::string* api_name = param(request, "api");
    const std::string* method_name = param(request, "method");
    if (!api_name || !method_name) return kInvalidParameter;
    const Api* api = nullptr;
    for (const Api& candidate : kApis) {
        if (candidate.name == *api_name) api = &candidate;
    }
    if (!api || api->path != request.path) return kNoSuchApi;
    const Method* method = nullptr;
    for (const Method& candidate : kMethods) {
        if (candidate.api == *api_name && candidate.name == *method_name) method = &candidate;
    }
    if (!method) return kNoSuchMethod;
    const std::string* version_text = param(request, "version");
    const auto version = version_text ? parse_int(*version_text) : std::nullopt;
    if (!version) return kInvalidParameter;
    if (*version < api->min_version || *version > api->max_version) return kVersionUnsupported;
    if (method->needs_session) {
        auto account = session_account(call.state, request);
        if (!account) return kInvalidSid;
        call.account = std::move(*account);
    }
    return method->handler(call);
}

}  // namespace

std::string handle_request(State& state, const Request& request, Clock::time_point now) {
    advance(state, now);
    const MutDoc doc(yyjson_mut_doc_new(nullptr), &yyjson_mut_doc_free);
    if (!doc) return std::string(kWriteFailedReply);
    Call call{state, request, doc.get(), nullptr, {}};
    const int code = dispatch(call);
    return write_reply(call, code);
}

}  // namespace synods_sim
