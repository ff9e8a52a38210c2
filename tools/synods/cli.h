// What the commands share: the connection options, the kinds of failure, the login that each
// command holds for its work, and the commands themselves.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exit_codes.h"

namespace synods_cli {

// Something went wrong at the NAS or in the library; the exit code tells which kind.
struct Failure : std::runtime_error {
    explicit Failure(const std::string& message, int code = kFailed)
        : std::runtime_error(message), exit_code(code) {}
    int exit_code;
};

// The command line asks for something that cannot be done: exit 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How the tool reaches the NAS, as ds_set_tls() takes it.
enum class Tls { plain = 0, verified = 1, pinned = 2 };

struct Options {
    std::string host;  // none unless given: a NAS is never guessed
    int port = 0;      // 0 until the command line is read: then 5000, or 5001 with HTTPS
    std::string user;
    std::string password_file;  // "-": standard input
    int timeout = 0;            // seconds; 0 keeps the library's default
    bool json = false;
    bool https = false;    // --https
    std::string pin;       // --pin: the certificate's fingerprint; pins (implies HTTPS)
    Tls tls = Tls::plain;  // from the two above and SYNODS_TLS
    std::string otp;       // --otp: a 2-step verification code
    bool remember_device = false;
};

// Commands that run for long keep their connection and log in again when the NAS ends
// the session.
enum class Lifetime { one_command, long_running };

// The host to reach; UsageError "no NAS given: use --host or SYNODS_HOST" when none was given.
const std::string& nas_host(const Options& options);

// A command's login to the NAS, held for its lifetime: logged in when made, logged out however
// the command ends.
class NasLogin {
  public:
    explicit NasLogin(const Options& options, Lifetime lifetime = Lifetime::one_command);
    ~NasLogin();
    NasLogin(const NasLogin&) = delete;
    NasLogin& operator=(const NasLogin&) = delete;
};

// The exit code for the failure the library just reported.
int exit_code_of_last_call();
// Throws Failure with the library's message when the call that just returned reported one.
void check_last_call();
// The library's text result, or Failure when the call failed.
const char* checked(const char* result);
// A status result: 0, or Failure with the library's message.
void check_status(int status);
// A count result: the count, or Failure.
int checked_count(int count);

// Which tasks `list` shows and how.
struct TaskQuery {
    std::string status;  // --status words; empty: all
    std::string match;   // --match pattern on titles; empty: all
    std::string sort;    // --sort field; empty: the NAS's order
    bool reverse = false;
    bool ids_only = false;
};

// Refuses unknown --status words and --sort fields: UsageError.
void check_task_query(const TaskQuery& query);

// One function per command; each returns the exit code or throws.
int list_tasks(const Options& options, const TaskQuery& query);
int show_tasks(const Options& options, const std::vector<std::string>& ids);
enum class Action { pause, resume, remove, force_remove };
int act_on_tasks(const Options& options, Action action, const std::vector<std::string>& ids,
                 const std::string& match);
enum class BulkAction { pause_all, resume_all, clear_completed };
int act_on_all(const Options& options, BulkAction action);
int add_urls(const Options& options, std::vector<std::string> urls, const std::string& file,
             const std::string& destination, bool raw);
int add_torrent(const Options& options, const std::string& file, const std::string& destination);
enum class Report { info, stats, config };
int show_report(const Options& options, Report report);
int set_speed_limit(const Options& options, int download, int upload);
int get_destination(const Options& options);
int set_destination(const Options& options, const std::string& destination);
int list_shares(const Options& options);
int list_folders(const Options& options, const std::string& path);
int ping(const Options& options);
int show_certificate(const Options& options);
struct WaitSettings {
    double interval = 1.0;
    double timeout = 0;  // seconds; 0: none
    bool paused_ok = false;
};
int wait_for_tasks(const Options& options, const std::vector<std::string>& ids,
                   const WaitSettings& settings);
struct WatchSettings {
    double interval = 1.0;
    bool exit_when_done = false;
};
int watch(const Options& options, const WatchSettings& settings);

// Tasks moved, the download schedule, the torrent search and RSS feeds.
int move_tasks(const Options& options, const std::vector<std::string>& ids,
               const std::string& match, const std::string& destination);
int show_schedule(const Options& options);
// Without emule_enabled, the eMule schedule is left as it is.
int set_schedule(const Options& options, bool enabled, std::optional<bool> emule_enabled);
struct SearchSettings {
    std::string keyword;
    int limit = -1;        // results asked for; -1: all
    double timeout = 60;   // seconds to wait for the search to finish
    std::vector<int> add;  // numbers of the results to add, from 1, as the table counts
    std::string destination;
    bool engines = false;  // list the engines instead
};
int search(const Options& options, const SearchSettings& settings);
int list_rss_sites(const Options& options);
int refresh_rss(const Options& options, const std::string& site);
struct RssItemsSettings {
    std::string site;
    std::string match;     // titles matching this glob only; empty: every item
    std::vector<int> add;  // numbers of the items to add, from 1, as the list counts them
    bool all = false;      // add every item listed
    bool again = false;    // add items already a task's too
    std::string destination;
};
int rss_items(const Options& options, const RssItemsSettings& settings);

// `list` and `info` of several NASes at once, each named by its profile.
struct Nas {
    std::string name;
    Options options;
};
int list_tasks_of(const std::vector<Nas>& nases, const TaskQuery& query);
int show_info_of(const std::vector<Nas>& nases);

}  // namespace synods_cli
