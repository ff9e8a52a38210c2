// Creating a task from a URL and learning its id: through the version 2 task
// API, or on older firmware by adding it and finding it in one listing.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "synology/tasks/task_add.h"
#include "synology/tasks/task_record.h"

namespace synods {

namespace {

const Operation kCreateV2{&dsm::kTaskV2, "create", kAddUrlTexts, {"Add URL failed"}, 15};

// The refusal of a NAS without the version 2 task API, its method or version.
bool lacks_api(int code) {
    return nas_refused(code, 102, 104);
}

// A form body of fields in order, each value percent-encoded.
std::string form_body(std::initializer_list<std::pair<const char*, std::string>> fields) {
    std::string body;
    for (const auto& field : fields) {
        if (!body.empty()) body += '&';
        body.append(field.first).append("=").append(url_encode(field.second.c_str()));
    }
    return body;
}

// Through the version 2 API, which answers with the new task's id.
int create_v2(const SessionValue& s, const char* url, const char* destination, std::string& id) {
    const std::string body =
        form_body({{"api", kCreateV2.api->name},
                   {"version", std::to_string(kCreateV2.api->version)},
                   {"method", kCreateV2.method},
                   {"type", "\"url\""},
                   {"url", "[" + json_string(url) + "]"},
                   {"destination", json_string(settle_destination(destination))},
                   {"create_list", "false"}});
    DocPtr doc;
    const int rc = send_create(
        s, kCreateV2,
        [&](const SessionValue& now) {
            Call call;
            call.path = cgi_path(*kCreateV2.api) + "?_sid=" + now.sid;
            call.content_type = "application/x-www-form-urlencoded";
            call.body = &body;
            return call;
        },
        doc);
    if (rc != 0) return rc;
    yyjson_val* data = member(yyjson_doc_get_root(doc.get()), "data");
    yyjson_val* first = yyjson_arr_get_first(member(data, "task_id"));
    if (yyjson_is_str(first)) id.assign(yyjson_get_str(first), yyjson_get_len(first));
    return 0;
}

// The newest of a listing's tasks whose uri is the URL added, taken as the
// reply is read. A NAS may keep the URL with its commas, or as it was sent
// (a comma as %2C): either is the task just added.
struct Added {
    std::string_view given, sent;
    std::string id;
    std::int64_t newest = 0;

    static void restart(void* self, std::size_t) {
        Added& a = *static_cast<Added*>(self);
        a.id.clear();
        a.newest = 0;
    }
    static void visit(void* self, yyjson_val* task) {
        Added& a = *static_cast<Added*>(self);
        if (!yyjson_is_obj(task)) return;
        const TaskRecord r = read_record(task);
        const std::string_view uri(r.uri.str, r.uri.len);
        if (uri != a.given && uri != a.sent) return;
        // Listings run oldest first, so of equal times the later is newer.
        if (a.id.empty() || r.create_time.value >= a.newest) {
            a.id.assign(r.id.str, r.id.len);
            a.newest = r.create_time.value;
        }
    }
};

// The id of the newest listed task whose uri is url; "" when none is, or when
// the listing fails (memory running out included): the task was added either
// way, and a failure would have the host add it once more.
std::string find_added(const SessionValue& s, const char* url) {
    const std::string sent = keep_commas(url);
    Added added{url, sent, std::string()};
    const TaskReader reader{Added::visit, Added::restart, &added};
    const MakeCall make =
        listing_call(operation_path(kListTasks, "&additional=detail,transfer"), reader);
    DocPtr doc;
    int rc = -1;
    try {
        rc = send_operation(s, kListTasks, make, doc);
    } catch (const std::bad_alloc&) {
    }
    if (rc != 0) {
        clear_error();
        return std::string();
    }
    return added.id;
}

// Older firmware has no version 2 create: the URL goes as ds_add_url()
// sends it, and one listing finds its task. The choice holds for the
// session, relogins included, until the next ds_connect().
// The id as the host gets it, a C text: one that holds a NUL would come
// back as another, shorter id, so it is refused.
const char* created_id(const std::string& id) {
    if (id.find('\0') != std::string::npos) {
        set_error(Kind::Protocol, "Create task reply carried no usable id");
        return kEmptyText;
    }
    return set_result(id.data(), id.size());
}

const char* create_task(const char* url, const char* destination) {
    SessionPtr s = open_operation(url, "URL cannot be empty");
    if (!s) return kEmptyText;
    if (!s->create_v1) {
        std::string id;
        const int rc = create_v2(*s, url, destination, id);
        if (rc == 0) return created_id(id);
        if (!lacks_api(rc)) return kEmptyText;
        clear_error();
        update_session([&](SessionValue& now) {
            if (now.origin == s->origin) now.create_v1 = true;
        });
    }
    if (send_url(*s, url, destination) != 0) return kEmptyText;
    return created_id(find_added(*s, url));
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API const char* ds_create_task(const char* url, const char* destination) {
    return guarded(kEmptyText, [&] { return create_task(url, destination); });
}
