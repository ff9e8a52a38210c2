// Caller texts through the operations, read back from the request as the NAS
// reads it: the first input byte picks the operation, the rest are its texts
// (separated by NUL bytes, as C texts cannot hold one). A field the library
// percent-encodes holds nothing but unreserved bytes and %XX, and decodes to
// exactly what the caller passed (after the documented changes: leading
// slashes of a destination dropped, a comma inside a URL as %2C, a share
// path given its leading slash); a JSON value inside a field (the version 2
// create's URL list and destination) reads back as the caller's text; an
// upload's part holds the destination as it is. A call refused for its
// arguments sends nothing. Whatever the texts, the results and error texts
// pass the checks every operation's do (no fault inside the library among
// them).
#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "loopback_nas.h"

namespace {

using loopback::check;
using loopback::check_error_text;
using loopback::check_status;
using loopback::check_text;
using loopback::Shape;

std::vector<std::string> texts_of(const char* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            out.emplace_back();
        } else {
            out.back() += data[i];
        }
    }
    while (out.size() < 4) out.emplace_back();
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the library writes upper case only
}

bool unreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

// Decodes one encoded field strictly: anything but unreserved bytes and %XX
// fails the run.
std::string decode(const std::string& encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            check(i + 2 < encoded.size());
            const int hi = hex_digit(encoded[i + 1]);
            const int lo = hex_digit(encoded[i + 2]);
            check(hi >= 0 && lo >= 0);
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            check(unreserved(encoded[i]));
            out += encoded[i];
        }
    }
    return out;
}

// The fields of a query or a form body, still encoded; the first of a name
// counts, as on the NAS.
std::map<std::string, std::string> fields_of(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t amp = text.find('&', from);
        if (amp == std::string::npos) amp = text.size();
        const std::string pair = text.substr(from, amp - from);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos) out.emplace(pair.substr(0, eq), pair.substr(eq + 1));
        from = amp + 1;
    }
    return out;
}

// The one request the operation sent, other than the fixture's login.
std::vector<fake::Request> sent(const loopback::Nas& nas, bool logins_too) {
    std::vector<fake::Request> out;
    for (const fake::Request& rq : nas.requests()) {
        if (logins_too || !loopback::is_login(rq)) out.push_back(rq);
    }
    return out;
}

std::map<std::string, std::string> request_fields(const fake::Request& rq) {
    if (rq.method == "POST") return fields_of(rq.body);
    const std::size_t q = rq.target.find('?');
    return fields_of(q == std::string::npos ? std::string() : rq.target.substr(q + 1));
}

// The field decoded, which must be there.
std::string field(const std::map<std::string, std::string>& fields, const char* name) {
    const auto found = fields.find(name);
    check(found != fields.end());
    return decode(found->second);
}

std::string settled(const std::string& destination) {
    const std::size_t start = destination.find_first_not_of("/\\");
    return start == std::string::npos ? "personal" : destination.substr(start);
}

std::string commas_kept(const std::string& url) {
    std::string out;
    for (char c : url) out += c == ',' ? std::string("%2C") : std::string(1, c);
    return out;
}

// The value of a multipart field, as the NAS reads its part.
std::string part_value(const std::string& body, const std::string& name) {
    const std::string head = "name=\"" + name + "\"\r\n\r\n";
    const std::size_t at = body.find(head);
    check(at != std::string::npos);
    const std::size_t from = at + head.size();
    const std::size_t end = body.find("\r\n--", from);
    check(end != std::string::npos);
    return body.substr(from, end - from);
}

// What the call gave: either refused for its arguments with nothing sent, or
// sent (whatever the NAS then said). Returns whether it was sent.
bool was_sent(const std::vector<fake::Request>& requests) {
    const bool refused = ds_last_error_kind() == DS_ERR_ARGUMENT;
    check(refused == requests.empty());
    return !refused;
}

void check_login(const loopback::Nas& nas, const std::string& user, const std::string& pass) {
    const auto requests = sent(nas, true);
    if (user.empty()) {
        check(ds_last_error_kind() == DS_ERR_ARGUMENT && requests.empty());
        return;
    }
    check(!requests.empty());
    const auto fields = request_fields(requests.back());
    check(field(fields, "account") == user);
    check(field(fields, "passwd") == pass);
}

// A JSON text as the NAS reads it: a string, or with `in_array` the one string
// of an array; bytes that are no UTF-8 pass through as they were written.
std::string json_text(const std::string& json, bool in_array) {
    std::unique_ptr<yyjson_doc, loopback::DocFree> doc(
        yyjson_read(json.data(), json.size(), YYJSON_READ_ALLOW_INVALID_UNICODE));
    check(doc != nullptr);
    yyjson_val* value = yyjson_doc_get_root(doc.get());
    if (in_array) {
        check(yyjson_is_arr(value) && yyjson_arr_size(value) == 1);
        value = yyjson_arr_get_first(value);
    }
    check(yyjson_is_str(value));
    return std::string(yyjson_get_str(value), yyjson_get_len(value));
}

// The operations whose one caller text goes out as one field, unchanged, with
// the check of their result.
struct OneText {
    void (*call)(const char* text);
    const char* field;
};

const OneText kOneText[] = {
    {[](const char* t) { check_text(ds_get_task(t), Shape::Task, "{}"); }, "id"},
    {[](const char* t) { check_text(ds_task_details(t), Shape::Any, "{}"); }, "id"},
    {[](const char* t) { check_text(ds_search_results(t, 0, -1), Shape::Any, "{}"); }, "taskid"},
    {[](const char* t) { check_text(ds_search_start(t), Shape::Text, ""); }, "keyword"},
    {[](const char* t) { check_status(ds_search_clean(t)); }, "taskid"},
    {[](const char* t) { check_status(ds_rss_refresh(t)); }, "id"},
    {[](const char* t) { check_text(ds_rss_items(t, 0, -1), Shape::Any, "{}"); }, "id"},
};

// The operations run() takes one by one; the rest are kOneText's.
constexpr int kSpecialOperations = 10;

void run(loopback::Nas& nas, int which, const std::vector<std::string>& t) {
    const int port = nas.port();
    switch (which) {
        case 0: {
            nas.clear();
            check_status(ds_connect("127.0.0.1", port, t[0].c_str(), t[1].c_str()));
            return check_login(nas, t[0], t[1]);
        }
        case 1: {
            const bool named = ds_set_device_name(t[3].c_str()) == 0;
            check_error_text();
            nas.clear();
            check_status(
                ds_connect_otp("127.0.0.1", port, t[0].c_str(), t[1].c_str(), t[2].c_str()));
            check_login(nas, t[0], t[1]);
            if (t[0].empty() || t[2].empty()) return;
            const auto fields = request_fields(sent(nas, true).back());
            check(field(fields, "otp_code") == t[2]);
            if (named) check(field(fields, "device_name") == t[3]);
            return;
        }
        case 2: {
            const bool kept = ds_set_device_id(t[2].c_str()) == 0;
            check_error_text();
            nas.clear();
            check_status(ds_connect("127.0.0.1", port, t[0].c_str(), t[1].c_str()));
            check_login(nas, t[0], t[1]);
            if (kept && !t[0].empty() && !t[2].empty()) {
                check(field(request_fields(sent(nas, true).back()), "device_id") == t[2]);
            }
            check(ds_set_device_id(nullptr) == 0);
            return;
        }
        case 3: {
            check_status(ds_delete(t[0].c_str(), 1));
            const auto requests = sent(nas, false);
            if (!was_sent(requests)) return;
            const auto fields = request_fields(requests[0]);
            check(field(fields, "id") == t[0] && field(fields, "force_complete") == "true");
            return;
        }
        case 4: {
            check_status(ds_add_url(t[0].c_str(), t[1].c_str()));
            const auto requests = sent(nas, false);
            if (!was_sent(requests)) return;
            const auto fields = request_fields(requests[0]);
            check(field(fields, "uri") == commas_kept(t[0]));
            check(field(fields, "destination") == settled(t[1]));
            return;
        }
        case 5: {
            check_status(ds_set_default_destination(t[0].c_str()));
            const auto requests = sent(nas, false);
            if (!was_sent(requests)) return;
            check(field(request_fields(requests[0]), "default_destination") == settled(t[0]));
            return;
        }
        case 6: {
            check_text(ds_list_folders(t[0].c_str()), Shape::Folders, "[]");
            const auto requests = sent(nas, false);
            if (!was_sent(requests)) return;
            const std::string expected = t[0][0] == '/' ? t[0] : "/" + t[0];
            check(field(request_fields(requests[0]), "folder_path") == expected);
            return;
        }
        case 7: {
            check_status(ds_add_torrent(loopback::torrent_path(), t[0].c_str()));
            const auto requests = sent(nas, false);
            if (!was_sent(requests)) return;
            check(part_value(requests[0].body, "destination") == settled(t[0]));
            return;
        }
        case 8: {
            check_status(ds_set_destination(t[0].c_str(), t[1].c_str()));
            const auto requests = sent(nas, false);
            if (!was_sent(requests)) return;
            const auto fields = request_fields(requests[0]);
            check(field(fields, "id") == t[0]);
            check(field(fields, "destination") == t[1].substr(t[1].find_first_not_of("/\\")));
            return;
        }
        case 9: {
            check_text(ds_create_task(t[0].c_str(), t[1].c_str()), Shape::Text, "");
            const auto requests = sent(nas, false);
            if (!was_sent(requests)) return;
            // The version 2 create: its fields hold JSON values.
            const auto fields = request_fields(requests[0]);
            check(field(fields, "method") == "create");
            check(json_text(field(fields, "url"), true) == t[0]);
            check(json_text(field(fields, "destination"), false) == settled(t[1]));
            return;
        }
        default: {
            const OneText& op = kOneText[which - kSpecialOperations];
            op.call(t[0].c_str());
            const auto requests = sent(nas, false);
            if (was_sent(requests)) check(field(request_fields(requests[0]), op.field) == t[0]);
            return;
        }
    }
}

constexpr int kOperations = kSpecialOperations + static_cast<int>(std::size(kOneText));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static loopback::Nas nas;
    const int which = data[0] % kOperations;
    const auto texts = texts_of(reinterpret_cast<const char*>(data + 1), size - 1);
    nas.log_in();
    nas.clear();
    run(nas, which, texts);
    return 0;
}
