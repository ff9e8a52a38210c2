// Inside the Web API side: the call on its way through, the request decoding and reply
// writing that the API families share, and each family's handlers for the dispatch table.
//
// Checks are tagged where they are made: [NAS] is how a NAS answers; [strict] is this
// simulator being stricter than a NAS, so that tests catch a host's sloppy request.
#pragma once

#include <yyjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_api.h"
#include "sim_state.h"

namespace synods_sim::api {

// Status codes of the Web API, as a NAS gives them.
constexpr int kInvalidParameter = 101;
constexpr int kNoSuchApi = 102;
constexpr int kNoSuchMethod = 103;
constexpr int kVersionUnsupported = 104;
constexpr int kSessionTimeout = 106;
constexpr int kInvalidSid = 119;
constexpr int kRequiredField = 120;  // with {"name":...,"reason":"required"} in "errors"
constexpr int kCodeRequired = 403;   // the Auth API's "2-step verification code required"
constexpr int kCodeRefused = 404;    // the Auth API's "failed to authenticate the code"
constexpr int kLoginRefused = 400;   // the Auth API's "no such account or wrong password"
constexpr int kUploadFailed = 400;   // the Task API's own 400
constexpr int kDestinationDenied = 403;
constexpr int kNoSuchTask = 404;
constexpr int kNoSuchFolder = 408;   // the File Station API's "no such file"
constexpr int kSearchInvalid = 501;  // the search API's "invalid parameter"

// One request on its way through: the handler fills `data` (or leaves it empty, for
// methods whose reply carries none) and returns 0 or a status code.
struct Call {
    State& state;
    const Request& request;
    yyjson_mut_doc* doc;
    Clock::time_point now;
    yyjson_mut_val* data = nullptr;
    std::string account;       // the session's account; empty for the login
    std::int64_t version = 0;  // the API version asked for
    std::string error_field;   // the field a 120 names
};

// The state's firmware is at least `firmware`.
inline bool firmware_at_least(const Call& call, int firmware) {
    return call.state.settings.firmware >= firmware;
}

using Handler = int (*)(Call&);

// --- Reading the request (api_request.cpp) ---

const std::string* param(const Request& request, std::string_view name);
std::optional<std::int64_t> parse_int(std::string_view text);
std::string_view trim(std::string_view text);
// The pieces of a comma-separated value, trimmed, without empty ones.
std::vector<std::string_view> split_list(std::string_view text);
std::optional<std::string_view> cookie_value(std::string_view cookie, std::string_view name);
// Percent-decoding for the parts of a URI that make a title; a stray % stays as it is.
std::string percent_decode(std::string_view text);

struct Page {
    std::int64_t offset = 0;
    std::int64_t limit = -1;  // -1: to the end
};
std::optional<Page> read_page(const Request& request);

// --- Writing the reply (api_reply.cpp) ---

// Refers to the text without copying: state and request outlive the writing of the reply.
void add_text(yyjson_mut_doc* doc, yyjson_mut_val* obj, const char* key, std::string_view text);
// Counters go out as integers, or as decimal strings when the run asks for that form.
void add_counter(Call& call, yyjson_mut_val* obj, const char* key, std::int64_t value);
// {"data":...,"success":true} or {"error":{"code":N},"success":false}.
std::string write_reply(Call& call, int code);
// The reply for when even making a document fails.
std::string write_failed_reply();

// A listing's data, {"offset":O,"<key>":[...],"total":N}, holding the page that the
// request's offset and limit ask for.
template <typename Items, typename MakeItem>
int reply_listing(Call& call, const char* key, const Items& items, MakeItem&& make_item) {
    const auto page = read_page(call.request);
    if (!page) return kInvalidParameter;  // [strict]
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

// --- Auth and information (api_auth_info.cpp) ---

// The account of the live session the request names, or the status code that refuses it.
int check_session(Call& call);
int auth_login(Call& call);
int auth_logout(Call& call);
int info_getinfo(Call& call);
int info_getconfig(Call& call);
int info_setserverconfig(Call& call);
int statistic_getinfo(Call& call);
int schedule_getconfig(Call& call);
int schedule_setconfig(Call& call);
// A "true" or "false" parameter: nothing when it is missing, and *bad set when it is
// something else.
std::optional<bool> read_bool(const Request& request, std::string_view name, bool* bad);

// --- Tasks (api_tasks.cpp) ---

int task_list(Call& call);
int task_getinfo(Call& call);
int task_pause(Call& call);
int task_resume(Call& call);
int task_delete(Call& call);
int task_create(Call& call);
int task_edit(Call& call);
int task2_create(Call& call);

// --- Torrent search and RSS (api_search_rss.cpp) ---

int search_start(Call& call);
int search_list(Call& call);
int search_clean(Call& call);
int search_get_module(Call& call);
int rss_site_list(Call& call);
int rss_site_refresh(Call& call);
int rss_feed_list(Call& call);

// --- File Station (api_files.cpp) ---

int file_list_share(Call& call);
int file_list(Call& call);

}  // namespace synods_sim::api
