// Every ds_ operation from the NAS's reply bytes to the text a host gets:
// the first input byte picks the operation, the rest are the replies to its
// requests in turn, separated by "#####" (a reply that starts with "HTTP/"
// goes out as it is and the connection closes, any other is the body of a
// 200 reply). Whatever the replies, a result is the documented JSON shape or
// the fallback, the error text holds no control byte and agrees with the
// kind, the NAS's code and the status result.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "loopback_nas.h"

namespace {

using loopback::check_count;
using loopback::check_status;
using loopback::check_text;
using loopback::Shape;

std::vector<std::string> split_replies(const char* data, std::size_t size) {
    static const std::string kSeparator = "#####";
    std::vector<std::string> out;
    const std::string all(data, size);
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = all.find(kSeparator, from);
        out.push_back(all.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + kSeparator.size();
    }
    return out;
}

void check_connect(int rc) {
    check_status(rc);
    loopback::check(ds_is_connected() == (rc == 0 ? 1 : 0));
}

// The operations, each with the check of its result.
void run(int which, int port) {
    switch (which) {
        case 0: return check_connect(ds_connect("127.0.0.1", port, "admin", "pw"));
        case 1: return check_connect(ds_connect_otp("127.0.0.1", port, "admin", "pw", "123456"));
        case 2: return check_text(ds_list_tasks(), Shape::Tasks, "[]");
        case 3: return check_text(ds_list_tasks_filtered("downloading paused"), Shape::Tasks, "[]");
        case 4: return check_text(ds_get_task("dbid_1"), Shape::Task, "{}");
        case 5: return check_status(ds_pause("dbid_1,dbid_2"));
        case 6: return check_status(ds_resume("dbid_1"));
        case 7: return check_status(ds_delete("dbid_1,dbid_2", 1));
        case 8: return check_count(ds_pause_all());
        case 9: return check_count(ds_resume_all());
        case 10: return check_count(ds_delete_completed());
        case 11: return check_status(ds_add_url("magnet:?xt=urn:btih:1", "video"));
        case 12: {
            // The one call that may fill the error text and still count.
            const int rc = ds_add_urls("http://a/1\nhttp://b/2", nullptr);
            loopback::check_error_text();
            loopback::check(rc >= -1 && rc <= 2);
            if (rc <= 0) loopback::check(ds_last_error()[0] != '\0');
            if (rc == 2) loopback::check(ds_last_error()[0] == '\0');
            return;
        }
        case 13: return check_status(ds_add_torrent(loopback::torrent_path(), "video"));
        case 14: return check_text(ds_info(), Shape::Any, "{}");
        case 15: return check_text(ds_stats(), Shape::Any, "{}");
        case 16: return check_text(ds_get_config(), Shape::Any, "{}");
        case 17: return check_status(ds_set_speed_limit(100, 20));
        case 18: return check_text(ds_get_default_destination(), Shape::Text, "");
        case 19: return check_status(ds_set_default_destination("video"));
        case 20: return check_text(ds_list_shares(), Shape::Shares, "[]");
        case 21: return check_text(ds_list_folders("video"), Shape::Folders, "[]");
        case 22: {
            const int up = ds_ping();
            loopback::check_error_text();
            loopback::check(up == 1 ? ds_last_error()[0] == '\0' : up == 0);
            return;
        }
        case 23: {
            // Always 0 and never an error, whatever the logout's answer.
            loopback::check(ds_disconnect() == 0);
            loopback::check(ds_last_error()[0] == '\0' && ds_is_connected() == 0);
            return;
        }
        case 24: return check_text(ds_task_details("dbid_1"), Shape::Any, "{}");
        case 25: return check_text(ds_search_results("search1", 0, -1), Shape::Any, "{}");
        case 26: return check_status(ds_set_destination("dbid_1,dbid_2", "video/tv"));
        case 27: {
            // "" with an empty error text: added, its id unknown.
            const char* id = ds_create_task("magnet:?xt=urn:btih:1", "video");
            return check_text(id, Shape::Text, "");
        }
        case 28: return check_text(ds_schedule(), Shape::Any, "{}");
        case 29: return check_status(ds_set_schedule(1, 0));
        case 30: {
            const char* id = ds_search_start("ubuntu");
            check_text(id, Shape::Text, "");
            // A search without an id is a failure, never an empty success.
            return loopback::check((id[0] != '\0') == (ds_last_error()[0] == '\0'));
        }
        case 31: return check_status(ds_search_clean("search1"));
        case 32: return check_text(ds_search_modules(), Shape::Any, "{}");
        case 33: return check_text(ds_rss_sites(), Shape::Any, "{}");
        case 34: return check_status(ds_rss_refresh("1"));
        case 35: return check_text(ds_rss_items("1", 0, -1), Shape::Any, "{}");
        default: return;
    }
}

constexpr int kOperations = 36;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static loopback::Nas nas;
    const int which = data[0] % kOperations;
    const std::vector<std::string> replies =
        split_replies(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t next = 0;
    nas.log_in();
    nas.answer_with(
        [&](const fake::Request&) {
            return loopback::reply_step(replies[next++ % replies.size()]);
        },
        which <= 1);
    run(which, nas.port());
    nas.answer_with(nullptr, false);
    return 0;
}
