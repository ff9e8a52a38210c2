// Adding tasks from one URL and from a list of URLs, and the create request
// every way of adding shares.
#include "synology/tasks/task_add.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace synods {

const Texts kAddUrlTexts{"add url", "HTTP add url failed", "Failed to parse add_url JSON response"};

namespace {

const Operation kAddUrl{&dsm::kTask, "create", kAddUrlTexts, {"Add URL failed"}, 15};

// The API, version and method fields that open a create request's form.
std::string api_fields(const Operation& op) {
    return strformat("api=%s&version=%d&method=%s", op.api->name, op.api->version, op.method);
}

}  // namespace

int send_create(const SessionValue& s, const Operation& op, const MakeCall& make, DocPtr& doc) {
    const auto make_create = [&](const SessionValue& now) {
        Call call = make(now);
        call.method = "POST";
        call.adds_tasks = true;
        return call;
    };
    return send_operation(s, op, make_create, doc);
}

int send_create(const SessionValue& s, const Operation& op, const MakeCall& make) {
    DocPtr doc;
    return send_create(s, op, make, doc);
}

// The NAS reads the uri field as a comma-separated list of URLs, so a comma
// inside one URL would split it into two wrong tasks. Inside the URL the
// comma goes percent-encoded, which the URL's own server reads the same.
std::string keep_commas(const char* url) {
    std::string out;
    for (const char* p = url; *p; ++p) {
        if (*p == ',') {
            out += "%2C";
        } else {
            out += *p;
        }
    }
    return out;
}

int send_url(const SessionValue& s, const char* url, const char* destination) {
    const std::string fields =
        api_fields(kAddUrl) + strformat("&uri=%s&destination=%s",
                                        url_encode(keep_commas(url).c_str()).c_str(),
                                        url_encode(settle_destination(destination)).c_str());
    std::string body;
    return send_create(s, kAddUrl, [&](const SessionValue& now) {
        body = fields + "&_sid=" + url_encode(now.sid.c_str());
        Call call;
        call.path = cgi_path(*kAddUrl.api);
        call.content_type = "application/x-www-form-urlencoded";
        call.body = &body;
        return call;
    });
}

std::string json_string(const char* text) {
    MutDocPtr doc = new_result_doc();
    yyjson_mut_val* value = yyjson_mut_str(doc.get(), text);
    std::size_t len = 0;
    CharPtr out(value ? yyjson_mut_val_write_opts(value, YYJSON_WRITE_ALLOW_INVALID_UNICODE,
                                                  nullptr, &len, nullptr)
                      : nullptr);
    if (!out) throw std::bad_alloc();
    return std::string(out.get(), len);
}

bool nas_refused(int rc, int lowest, int highest) {
    return rc >= lowest && rc <= highest && last_error_kind() == Kind::Nas;
}

namespace {

int add_url(const char* url, const char* destination) {
    SessionPtr s = open_operation(url, "URL cannot be empty");
    return s ? send_url(*s, url, destination) : -1;
}

bool is_space_or_line_end(char c) {
    return c == '\r' || c == '\n' || std::isspace(static_cast<unsigned char>(c));
}

// Each entry is added on its own; the error text of a call that added some
// names the last entry that failed.
int add_urls(const char* urls, const char* destination) {
    SessionPtr s = open_operation(urls, "URLs list cannot be empty");
    if (!s) return -1;
    std::string list;
    if (!allocated("Out of memory copying URLs string", [&] { list = urls; })) return -1;
    int added = 0;
    std::string failed_url, failure;
    Kind failure_kind = Kind::Ok;
    int failure_code = 0;
    std::size_t pos = 0;
    while (pos < list.size()) {
        if (is_space_or_line_end(list[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = std::min(list.find_first_of("\r\n", pos), list.size());
        std::size_t last = end;
        while (last > pos && is_space_or_line_end(list[last - 1])) --last;
        if (last < list.size()) list[last] = '\0';
        const char* url = &list[pos];
        clear_error();
        if (send_url(*s, url, destination) == 0) {
            ++added;
        } else {
            failed_url = url;
            failure = last_error();
            failure_kind = last_error_kind();
            failure_code = ds_last_nas_code();
        }
        pos = end + 1;
    }
    clear_error();
    if (failure_kind != Kind::Ok) {
        // When some were added the text says which entry failed.
        const std::string text = added > 0 ? failed_url + ": " + failure : failure;
        if (failure_kind == Kind::Nas) {
            set_nas_error(failure_code, "%s", text.c_str());
        } else {
            set_error(failure_kind, "%s", text.c_str());
        }
        return added;
    }
    if (added > 0) return added;
    set_error(Kind::Argument, "No valid URLs found in batch");
    return -1;
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API int ds_add_url(const char* url, const char* destination) {
    return guarded(-1, [&] { return add_url(url, destination); });
}

SYNODS_API int ds_add_urls(const char* urls, const char* destination) {
    return guarded(-1, [&] { return add_urls(urls, destination); });
}
