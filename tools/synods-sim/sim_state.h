// The simulated Download Station: tasks, sessions, settings and folders, and the passing of
// time that moves tasks along. Nothing here knows about HTTP or JSON; sim_api turns requests
// into calls on this state. Not thread-safe: the server holds one lock around each request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "torrent_meta.h"

namespace synods_sim {

using Clock = std::chrono::steady_clock;

// What the command line decides; fixed for the life of a run.
struct Settings {
    std::string account = "admin";
    std::string password = "admin";
    std::vector<std::string> shares = {"downloads", "video", "music", "home"};
    std::vector<std::string> folders;  // extra folders below the shares, "video/tv/news"
    std::uint64_t seed = 0;
    int initial_tasks = 0;
    // Tasks planted at the start with exactly these titles, bytes as given (invalid UTF-8
    // too, as a NAS keeps a torrent's legacy-encoded name).
    std::vector<std::string> planted_titles;
    bool string_counters = false;  // counters as decimal strings instead of integers
    double tick_ms = 1000.0;       // wall-clock milliseconds per simulated second
    int fail_every = 0;            // every Nth task added through the API fails; 0: none
    std::string fail_match;        // added tasks whose URI holds this text fail; empty: none
    double chaos_rate = 0;         // the share of replies that misbehave, 0 to 1
    int firmware = 6;              // 5: no SYNO.DownloadStation2; 7: no version 1 upload
    std::string otp_code;          // the 2-step verification code the account needs; empty: none
    double session_ttl = 0;        // wall-clock seconds a session may stay unused; 0: forever
};

// The most synthetic tasks a run may start with.
constexpr int kMaxInitialTasks = 1'000'000;

// The reason a settings value cannot be used, or nothing when all are usable.
std::optional<std::string> settings_problem(const Settings& settings);

enum class Status { waiting, downloading, paused, seeding, finished, error };

std::string_view status_word(Status status);

struct Task {
    std::int64_t number = 0;  // the N of the id "dbid_N"
    std::string id;
    std::string type;  // "bt", "http", "ftp" or "emule"
    std::string username;
    std::string title;
    std::string uri;
    std::string destination;
    std::int64_t size = 0;
    // Fractional bytes, so that many short steps add up to what one long step gives.
    double downloaded = 0;
    double uploaded = 0;
    std::int64_t rate_down = 0;  // bytes per simulated second while downloading
    std::int64_t rate_up = 0;    // bytes per simulated second while downloading or seeding
    Status status = Status::waiting;
    double wait_left = 0;  // simulated seconds before a waiting task starts
    std::int64_t create_time = 0;
    std::int64_t started_time = 0;
    std::int64_t completed_time = 0;
    int seeders = 0;  // the swarm, seen only while the task is active
    int leechers = 0;
    int total_peers = 0;
    double fail_at = -1;  // downloaded bytes at which a planted failure strikes; -1: never
    int error_code = 0;
    // What an uploaded torrent said: its files and trackers as given. Other tasks have none
    // here; their files, trackers and peers are made up from the task when asked for.
    bool described = false;
    std::vector<TorrentFile> files;
    std::vector<std::string> trackers;  // an uploaded torrent's, or a magnet's tr= fields
};

// The settings a host changes through the configuration API.
struct ServerConfig {
    std::int64_t bt_max_download = 0;  // KB/s over all BitTorrent tasks; 0: no limit
    std::int64_t bt_max_upload = 0;
    std::string default_destination;
    // The download schedule; while it is on, its window is closed: waiting tasks wait on.
    bool schedule_enabled = false;
    bool emule_schedule_enabled = false;
};

struct SessionEntry {
    std::string account;
    Clock::time_point last_used;
    bool expired = false;  // timed out at a test's request, whatever the time to live
};

// A torrent search as started: the engines it asks and when it began.
struct Search {
    std::string keyword;
    std::vector<std::string> engines;  // engine ids
    double started = 0;                // simulated seconds since the start of the run
    std::int64_t serial = 0;           // the order searches were started in
};

struct RssItem {
    std::string title;
    std::string download_uri;   // a .torrent or a plain HTTP link
    std::string external_link;  // the item's page
    std::int64_t size = 0;
    std::int64_t time = 0;  // Unix time of publication
};

struct RssSite {
    std::int64_t id = 0;
    std::string title;
    std::string url;
    std::int64_t last_update = 0;  // Unix time, on the simulated clock
    double updating_until = -1;    // simulated seconds; updating while before it
    std::vector<RssItem> items;
};

struct State {
    Settings settings;
    ServerConfig config;
    std::map<std::int64_t, Task> tasks;  // by number, which is creation order
    std::int64_t next_number = 1;
    std::int64_t added_count = 0;                  // tasks added through the API
    std::map<std::string, SessionEntry> sessions;  // by session id
    std::set<std::string> trusted_devices;         // device ids handed out at logins
    std::set<std::string> folders;                 // "/video", "/video/tv", ...
    std::mt19937_64 rng;                           // task sizes, speeds and swarms
    std::mt19937_64 id_rng;     // session and device ids, apart so logins leave tasks alone
    std::mt19937_64 chaos_rng;  // which replies misbehave, apart from both
    Clock::time_point last_advance;
    double sim_seconds = 0;  // simulated time since the start
    std::int64_t start_epoch = 0;
    // The share of their own speed that the BitTorrent limits leave to the tasks.
    double bt_down_factor = 1;
    double bt_up_factor = 1;
    std::map<std::string, Search> searches;  // by search id
    std::int64_t searches_started = 0;
    std::vector<RssSite> rss_sites;
};

// A fresh state at wall-clock `now` and Unix time `epoch`, with the synthetic tasks asked for.
// When `cancel` becomes true meanwhile, it stops making tasks and returns what it has.
State make_state(const Settings& settings, Clock::time_point now, std::int64_t epoch,
                 const std::atomic<bool>* cancel = nullptr);

// Moves every task along by the simulated time that has passed since the last call.
void advance(State& state, Clock::time_point now);

std::int64_t sim_epoch(const State& state);

// What a new task is made of; everything else (speed, swarm) is drawn at random.
struct NewTask {
    std::string type;
    std::string title;
    std::string uri;
    std::string destination;
    std::string username;
    std::optional<std::int64_t> size;
    bool described = false;  // files and trackers below are an uploaded torrent's
    std::vector<TorrentFile> files;
    std::vector<std::string> trackers;
};

// Adds a task as the task API does, planting a failure when the settings ask for one.
Task& add_task(State& state, NewTask spec);

// Takes new settings, with the speeds that their limits leave to the tasks.
void set_config(State& state, ServerConfig config);

// The task of a text id, or null.
Task* find_task(State& state, std::string_view id);

// These return 0, or the status code a NAS gives for an action the task cannot take.
int pause_task(State& state, Task& task);
int resume_task(State& state, Task& task);
int delete_task(State& state, Task& task);

std::int64_t speed_download(const State& state, const Task& task);
std::int64_t speed_upload(const State& state, const Task& task);
// The swarm the task is connected to: 0 when it is not downloading or seeding.
int connected_seeders(const Task& task);
int connected_leechers(const Task& task);
int total_peers(const Task& task);

// A destination as the task and configuration APIs take it ("video/tv", "/video",
// "personal"), made canonical ("video/tv"), or nothing when it is not in a shared folder.
// "personal" stands for the default destination, as the library sends it when given none.
std::optional<std::string> resolve_destination(const State& state, std::string_view destination);

bool folder_exists(const State& state, std::string_view path);
// The paths of the direct subfolders of a folder path ("/video"), in name order; they live
// as long as the state's folders.
std::vector<std::string_view> subfolders(const State& state, std::string_view path);

// The ids a login hands out: the session id and the device id.
struct IssuedSession {
    std::string sid;
    std::string did;
};
IssuedSession open_session(State& state, const std::string& account, Clock::time_point now);
void close_session(State& state, const std::string& sid);
// Ends every session; how many there were.
std::size_t close_all_sessions(State& state);
// Makes every session time out now (106 at its next use); how many there were.
std::size_t expire_all_sessions(State& state);
// Counts `seconds` more of idleness against every session, as if unused that much longer.
std::size_t age_all_sessions(State& state, double seconds);

// A new device id that later logins may give instead of the 2-step code.
std::string trust_new_device(State& state);
bool is_trusted_device(const State& state, std::string_view device_id);

}  // namespace synods_sim
