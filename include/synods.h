/*
 * synods: control a NAS's Download Station through its DSM Web API.
 *
 * The interface is flat C: integers and NUL-terminated texts in, integers and
 * NUL-terminated texts out. There is no handle and no initialisation call.
 *
 * Rules every host must know:
 *  - Sessions. A session is one NAS account as this library holds it: the
 *    login of ds_connect() and every setting of the ds_set_ functions.
 *    Session 0 exists from load; ds_session_new() makes more, for several
 *    NASes or accounts in one process. Each thread has a current session,
 *    session 0 until it calls ds_session_use(), and every ds_ call of that
 *    thread (connect, disconnect, every operation, every setter and reader of
 *    session state) acts on it; the error text, its kind and the result text
 *    stay per thread. A host that never calls the ds_session_ functions has
 *    the one process-wide session 0. Every function may run on many threads
 *    at once, on one session or on several. A session's login and settings
 *    are one value that ds_connect(), ds_disconnect() and the ds_set_
 *    functions replace whole: a call takes the value in force when it starts
 *    and finishes on it, so a call running while another thread logs in
 *    again or disconnects completes on the session it started with (or fails
 *    as the NAS then answers it). A session renewed by logging in again
 *    (ds_set_auto_relogin()) is the exception: every call's next request
 *    uses the renewed one. When a thread's current session is freed
 *    (ds_session_free()), every later call of that thread fails (-1, 0 or
 *    its fallback text) with "Session N was freed", kind
 *    DS_ERR_NOT_CONNECTED, and sends nothing, until the thread chooses
 *    another session; ds_is_connected() then gives 0.
 *  - Errors. Every ds_ call except ds_version(), ds_last_error(),
 *    ds_last_error_kind(), ds_last_nas_code(), ds_is_connected() and
 *    ds_session_current() empties the calling thread's error text on entry,
 *    and a failure fills it (ds_add_urls() is the one exception: see there).
 *    ds_last_error() reads the text (at most 1023 bytes, cut before a
 *    character rather than inside one; control bytes of outside text appear
 *    as \xNN), ds_last_error_kind() its kind, ds_last_nas_code() the NAS's
 *    status code. The families of messages are stable ("Not connected to
 *    NAS", "HTTP ... failed: <transport message>", "Failed to parse ...",
 *    "... failed (code N: <text>)"); the words inside may improve. Programs
 *    should act on the kind and the code, not on the text.
 *  - Texts returned by the library belong to the library. A result is either
 *    a constant (valid while the library is loaded) or the calling thread's
 *    result text, which stays valid until that thread's next successful
 *    text-returning call and must not be used after the thread ends. Never
 *    free or write into a returned text. Text-returning calls never return
 *    NULL: on failure they return a constant fallback ("{}", "[]" or ""),
 *    which a successful call may also return, so tell the two apart by
 *    ds_last_error(), which only a failure fills.
 *  - Status-returning calls return 0 on success, the DSM status code when the
 *    NAS refused the request with a non-zero code, and -1 on every other
 *    failure, unless their comment says otherwise.
 *  - Every network wait (connect, each send, each receive) is bounded by the
 *    timeout, and one whole exchange by the deadline; name resolution is not.
 *    Some waits have floors of their own: adding a URL waits at least 15
 *    seconds and uploading a torrent at least 30 (the NAS fetches or parses
 *    before it answers); ping and the logout of ds_disconnect() and
 *    ds_session_free() wait exactly 5 seconds, whatever the timeout, and the
 *    logout's whole exchange is bounded by the same 5 seconds.
 *    A reply larger than the reply limit is refused.
 *  - Loading: once loaded, the library stays loaded until the process ends
 *    (dlclose() does not unmap it), since OpenSSL keeps callbacks of its
 *    own process-wide; loading it again gives the same library.
 *  - Limits: a host name of at most 255 bytes; a GET request line of at most
 *    8 KiB; a torrent file of at most 20 MiB; an error text of 1023 bytes.
 */
#ifndef SYNODS_H
#define SYNODS_H

#include <stddef.h>

#include "synods_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Session and library state
 * ------------------------------------------------------------------------ */

/** The library's version text, SYNODS_VERSION_STRING. Constant;
 *  thread-safe. */
const char* ds_version(void);

/** The calling thread's error text: empty when the thread's last call
 *  reported nothing. Never NULL; owned by the library; valid until the
 *  thread's next ds_ call. Does not change the error text. */
const char* ds_last_error(void);

/* Kinds of failure, as ds_last_error_kind() reports them. */
#define DS_OK 0                /**< the last call reported nothing */
#define DS_ERR_ARGUMENT 1      /**< caller input refused before anything was sent */
#define DS_ERR_NOT_CONNECTED 2 /**< no session */
#define DS_ERR_TRANSPORT 3     /**< resolve, connect, send, receive, timeout, an HTTP error page */
#define DS_ERR_PROTOCOL 4      /**< a reply that is not HTTP, not JSON, cut short or too large */
#define DS_ERR_NAS 5           /**< the NAS refused: see ds_last_nas_code() */
#define DS_ERR_MEMORY 6        /**< memory ran out */
#define DS_ERR_INTERNAL 7      /**< a fault inside the library: "Internal error: <what>" */

/** The kind of the calling thread's last failure (DS_OK when its last call
 *  reported nothing). Per thread, like ds_last_error(); changes nothing. */
int ds_last_error_kind(void);

/** The NAS's status code of the calling thread's last failure when its kind
 *  is DS_ERR_NAS, else 0. Changes nothing. */
int ds_last_nas_code(void);

/** 1 when the calling thread's session is logged in (has a session id),
 *  else 0 (also when that session was freed). Changes no error text.
 *  Thread-safe. */
int ds_is_connected(void);

/** Sets the timeout of each network wait, 1 to 300 seconds (10 at load).
 *  This and every other ds_set_ function set the calling thread's session
 *  only.
 *  Returns 0, or -1 with an error text when out of range (the timeout is
 *  then unchanged). Calls already running keep the timeout they started
 *  with. */
int ds_set_timeout(int seconds);

/** Sets the deadline of one whole exchange (connect, send, the whole reply),
 *  1 to 3600 seconds (300 at load); a reply not complete by then fails with
 *  "Reply not complete after N seconds". Returns 0, or -1 with an error text
 *  when out of range (the deadline is then unchanged). */
int ds_set_deadline(int seconds);

/** Turns connection reuse on (non-zero) or off (0, the state at load). When
 *  on, each thread keeps one open connection (with its TLS session) to the
 *  session's NAS and asks for "Connection: keep-alive"; a connection the
 *  server closed while idle is replaced, and a request that failed on a kept
 *  connection before any byte of its reply came is sent once more on a new
 *  one, never twice. Requests that add tasks (ds_add_url(), ds_add_urls(),
 *  ds_create_task(), ds_add_torrent()) are the exception: each goes on a
 *  new connection with "Connection: close", closed after its reply, and is
 *  never sent twice (a lost connection leaves no telling whether the NAS
 *  made the task); the kept connection stays for the next call. A thread
 *  keeps at most 8 connections (beyond that the least recently used one is
 *  closed), and never one whose request was not sent whole or whose reply
 *  was not read to its end. A connection kept for one session never serves
 *  another. ds_connect(), ds_disconnect(), ds_set_tls(), ds_session_free()
 *  and this call end every connection kept for the session: the calling
 *  thread's at once for ds_disconnect(), ds_session_free() and turning reuse
 *  off, every other thread's on its next call or when the thread ends.
 *  Returns 0. */
int ds_set_keepalive(int on);

/** Sets the largest reply the DSM operations take, 1 MiB to 4 GiB (256 MiB
 *  at load); a larger one fails with "Reply larger than N bytes" as soon as
 *  it passes the limit. Returns 0, or -1 with an error text when out of
 *  range (the limit is then unchanged). */
int ds_set_reply_limit(long long bytes);

/** Logs in to the NAS at host:port (port < 1 means 5000, or 5001 with TLS
 *  mode 1 or 2) with an account and password (NULL means empty). host (a
 *  name, an IPv4 address or an IPv6 literal, with or without brackets; at
 *  most 255 bytes) and username must not be NULL or empty. Any previous
 *  session is dropped first, without a logout. The password travels in the
 *  request body and is not kept (unless ds_set_auto_relogin() is on). With
 *  a device id set (ds_set_device_id()) the login names that trusted
 *  device, so an account with 2-step verification needs no code. Returns 0
 *  when logged in, the authentication service's refusal code (403: a 2-step
 *  verification code is required, see ds_connect_otp()), or -1. */
int ds_connect(const char* host, int port, const char* username, const char* password);

/** Logs out (when a session exists) and forgets the session and any account
 *  kept for logging in again; the host, port and settings are kept. Returns
 *  0 and sets no error text; -1 with "Session N was freed" only when the
 *  calling thread's current session was freed. */
int ds_disconnect(void);

/** Asks the NAS whether the session is still accepted (5-second waits).
 *  Returns 1 when it is, else 0 with an error text. A refusal does not end
 *  the session locally. Thread-safe. */
int ds_ping(void);

/* ------------------------------------------------------------------------
 * Several NASes: sessions a host makes, chooses per thread and frees
 * ------------------------------------------------------------------------ */

/** Makes a new session: not connected, every setting as at load (timeout
 *  10, deadline 300, reply limit 256 MiB, plain HTTP, keep-alive off, auto
 *  relogin off, no device id, device name "synods"). Returns its id, 1 or
 *  more; ids are never handed out twice in a process. Does not change the
 *  calling thread's current session. At most 65,535 sessions besides
 *  session 0 live at once: past that -1, kind DS_ERR_ARGUMENT, "Too many
 *  sessions (limit 65535)". Once the last of the 2,147,483,646 ids was
 *  handed out: -1, kind DS_ERR_ARGUMENT, "Session ids used up (2147483646
 *  made in this process)", however few sessions live. Thread-safe. */
int ds_session_new(void);

/** Makes session id the calling thread's current session: every later ds_
 *  call of this thread acts on it, until the thread chooses another or
 *  ends. 0 is the session that exists from load. Returns 0; an id never
 *  handed out, or freed: -1, kind DS_ERR_ARGUMENT, "No session N", and the
 *  choice unchanged. Thread-safe. */
int ds_session_use(int id);

/** The calling thread's current session id (0 unless it chose another).
 *  Changes no error text. */
int ds_session_current(void);

/** Logs session id out as ds_disconnect() does when it is connected, ends
 *  its kept connections (the calling thread's at once, each other thread's
 *  on its next call, or when the thread ends) and drops its kept password,
 *  then frees it. Calls already running
 *  on it are not waited for: they finish on it, and cannot log it in again
 *  (the kept password is wiped when the last of them ends). A thread whose
 *  current session it was then gets "Session N was freed" from every call
 *  until it chooses another. Returns 0; session 0: -1, kind
 *  DS_ERR_ARGUMENT, "Session 0 cannot be freed"; an id never handed out or
 *  already freed: -1, kind DS_ERR_ARGUMENT, "No session N". Thread-safe. */
int ds_session_free(int id);

/* ------------------------------------------------------------------------
 * Accounts: 2-step verification, trusted devices, sessions that expire
 * ------------------------------------------------------------------------ */

/** Logs in as ds_connect() does, with the 2-step verification code otp_code
 *  of the account, and asks the NAS to trust this device (named by
 *  ds_set_device_name()). The device id the NAS hands out is then
 *  ds_device_id(); a host that stores it and gives it to ds_set_device_id()
 *  logs in later without a code. otp_code NULL or "" makes it ds_connect().
 *  The code is used once and wiped, like the password. Refusals: 403 "2-step
 *  verification code required", 404 "Failed to authenticate 2-step
 *  verification code". Returns as ds_connect(). */
int ds_connect_otp(const char* host, int port, const char* username, const char* password,
                   const char* otp_code);

/** The device id that the last login returned (the one sent back in the
 *  cookie), "" when there is none or no session. The calling thread's result
 *  text. */
const char* ds_device_id(void);

/** Sets the id of a device the NAS trusts, for the next logins: ds_connect()
 *  then sends it with the device name, and the NAS asks for no code. The id
 *  belongs to the host, port and account of the next ds_connect() or
 *  ds_connect_otp() and is sent to them only: a login to another host or
 *  port, or as another account, sends none, and connecting to them again
 *  (or logging in again, ds_set_auto_relogin()) sends it again. NULL or ""
 *  clears it (plain logins again). At most 511 bytes, else -1 with "Device
 *  id too long (N bytes, limit 511)" and the id unchanged. The session in
 *  force is not changed. Returns 0. */
int ds_set_device_id(const char* device_id);

/** Sets the name this device gives the NAS when it logs in with a code or
 *  as a trusted device: 1 to 63 bytes of printable ASCII ("synods" at load).
 *  NULL or any other text: -1 with "Invalid device name" and the name
 *  unchanged. Returns 0. */
int ds_set_device_name(const char* name);

/** Turns logging in again on (non-zero) or off (0; off at load). While on,
 *  ds_connect() and ds_connect_otp() keep the account and password (never a
 *  one-time code) in memory until ds_disconnect() or until it is turned off,
 *  when they are wiped; a session opened while it was off has none to keep.
 *  Then an operation that the NAS refuses with 106, 107 or 119 (the session
 *  timed out, was ended by another login, or is no longer valid) logs in
 *  again once (as a trusted device when a device id is set, or with the id
 *  a login with a code handed out) and sends its request once more; the NAS
 *  refused the first before acting on it. When many threads find the
 *  session ended, one logs in and the others wait and use the new session.
 *  When that login fails, the operation fails with its own code and message
 *  for the first refusal, to which ds_last_error() adds "; login again
 *  failed (code N: <text>)" (or "; login again failed: <message>" when the
 *  login got no answer); when it runs out of memory, kind DS_ERR_MEMORY. A
 *  call whose session the host ends or connects elsewhere while the call
 *  logs in again never sends its request on what the session then holds:
 *  it fails with "Not connected to NAS" when the session was ended, else
 *  with its first refusal. Returns 0. */
int ds_set_auto_relogin(int on);

/* ------------------------------------------------------------------------
 * Download tasks
 *
 * A task is reported as a flat JSON object of 23 members, in this order:
 * id, title, status, type, size_total, size_downloaded, size_uploaded,
 * speed_download, speed_upload, destination, username, create_time,
 * started_time, completed_time, progress (0.0 to 1.0), eta_seconds (-1 when
 * unknown), seed_ratio, error_detail, uri, connected_peers,
 * connected_seeders, connected_leechers, total_peers.
 *
 * Every text in a result is well-formed UTF-8: bytes of a reply that are not
 * (and escapes of lone UTF-16 surrogates) become U+FFFD, one per maximal
 * invalid subpart, in task records and in every JSON text passed through.
 * A number beyond a double's range reads as 0 in a record and keeps its
 * digits in a text passed through; an integer counter beyond its member's
 * range clamps to the range's end (9223372036854775807 for the 64-bit
 * members, 2147483647 for the four peer counts, and the negative ends
 * likewise). Texts are written whole, a NUL in them as \u0000. Elements of
 * the reply's task list that are not objects are no tasks and are skipped.
 * ------------------------------------------------------------------------ */

/** All tasks as a JSON array of task objects. "[]" on failure. */
const char* ds_list_tasks(void);

/** The tasks whose status equals one of the words in filter (separated by
 *  commas, semicolons, bars or spaces; letter case ignored; only the first
 *  255 characters count). NULL, "" or "all" means every task. A JSON array;
 *  "[]" on failure. */
const char* ds_list_tasks_filtered(const char* filter);

/** One task by its id (NULL or "": an argument error), as a JSON object:
 *  the first task of the reply whose id is task_id, byte for byte. "{}" on
 *  failure: a reply that lists no task fails with "Task <task_id> not found
 *  in tasks array", one that lists only other tasks with "Task <task_id> not
 *  found (code 0: Synology error)", both kind DS_ERR_PROTOCOL. */
const char* ds_get_task(const char* task_id);

/** One task in full, as ds_get_task() gives it and fails, with three arrays
 *  after its 23 members:
 *   "files": {"index","name","size","size_downloaded","progress","priority"}
 *     per file (index: its place in the NAS's list, from 0; progress 0.0 to
 *     1.0, 0.0 when the size is 0; priority the NAS's word, such as "skip",
 *     "low", "normal" or "high", or "");
 *   "trackers": {"url","status","seeds","peers","update_timer"} per tracker;
 *   "peers": {"address","agent","progress","speed_download","speed_upload"}
 *     per connected peer (progress a real number, as the NAS gives it).
 *  A list the NAS leaves out (or that is not a list) is [], and elements
 *  that are not objects are skipped; a missing text is "", a missing number
 *  0 (counters given as decimal text are read as the record reads them).
 *  "{}" on failure. */
const char* ds_task_details(const char* task_id);

/** Pauses the tasks of ids: one id, or several joined by commas (NULL or "":
 *  an argument error; the request line may not pass 8 KiB). Returns 0, the
 *  DSM code of the request or of the first task that failed, or -1. A task
 *  whose "error" is present and not the integer 0 failed: with a positive
 *  code that fits an int that code (kind DS_ERR_NAS), with anything else -1
 *  and "Task <id> pause failed (error is no status code)", kind
 *  DS_ERR_PROTOCOL. */
int ds_pause(const char* ids);

/** Resumes the tasks of ids, as ds_pause(). */
int ds_resume(const char* ids);

/** Deletes the tasks of ids, as ds_pause(); a non-zero force_complete asks
 *  the NAS to move the partly downloaded files of unfinished tasks to their
 *  destination instead of discarding them. */
int ds_delete(const char* ids, int force_complete);

/** Moves the tasks of ids (as ds_pause(); NULL or "": an argument error) to
 *  destination, a shared folder and path on the NAS (leading slashes and
 *  backslashes dropped; NULL, "" or only separators: -1 with "Destination
 *  cannot be empty", kind DS_ERR_ARGUMENT, nothing sent), through the task
 *  API's version 2. Returns and fails as ds_pause(), with the action word
 *  "edit" ("Task <id> edit failed (code N: <text>)" for the first task the NAS
 *  refused). */
int ds_set_destination(const char* ids, const char* destination);

/** Pauses every task that is not paused, finished or failed. Returns the
 *  number of tasks acted on (0 when none matched) or -1. Many tasks are sent
 *  in several requests, each with a head of at most 8 KiB; when one fails
 *  the call stops and returns -1, and the tasks of the requests before it
 *  stay paused. A task the NAS refuses alone with 404 or 405 (gone, or no
 *  longer in a state for the action: it changed since the listing) is
 *  skipped and not counted (only tasks that request sent, each once; an
 *  entry for a task it did not send is ignored, so the count never goes
 *  below 0); any other refusal fails the call. A listing the
 *  NAS refuses fails the call. A task id too long for any request fails the
 *  call before anything is sent. */
int ds_pause_all(void);

/** Resumes every paused task; result as ds_pause_all(). */
int ds_resume_all(void);

/** Deletes every finished or failed task (force_complete false); result as
 *  ds_pause_all(). */
int ds_delete_completed(void);

/** Creates a task from one URL or magnet link (NULL or "": an argument
 *  error) into destination (NULL, empty or only slashes: "personal"; leading
 *  slashes and backslashes dropped). */
int ds_add_url(const char* url, const char* destination);

/** Creates a task from one URL or magnet link as ds_add_url() does (same
 *  arguments, messages and kinds) and returns the new task's id, "" on
 *  failure. Asks SYNO.DownloadStation2.Task version 2 first, which answers
 *  with the id. A NAS without it (102, 103 or 104: older firmware) gets the
 *  version 1 request of ds_add_url(), then one listing finds the newest task
 *  whose uri is url (or url as it was sent, each comma as %2C); the session
 *  then uses version 1 at once until its next ds_connect() (a relogin keeps
 *  the choice; other sessions make their own). Only the NAS's own refusal
 *  with one of those codes falls back, not a reply that is no envelope. ""
 *  with an empty error text means the task was added but its id is unknown
 *  (no task matched, the listing failed, or the NAS's reply carried no id);
 *  an id that holds a NUL byte (it would come back cut) fails with "Create
 *  task reply carried no usable id", kind DS_ERR_PROTOCOL. The calling
 *  thread's result text. */
const char* ds_create_task(const char* url, const char* destination);

/** Creates one task per line of urls (NULL or "": an argument error; LF,
 *  CR LF or CR line ends; blank lines and surrounding white space ignored),
 *  each into destination (as ds_add_url()). Returns the
 *  number added when at least one was; 0 when every entry failed (the error
 *  text is the last failure's); -1 on failure or when no entry was found.
 *  When some entries were added and others failed, the error text (and its
 *  kind) is still set, naming the last entry that failed: the one case where
 *  a successful call fills the error text. */
int ds_add_urls(const char* urls, const char* destination);

/** Uploads a local torrent file (a regular file of 1 byte to 20 MiB; NULL
 *  or "": an argument error) as a new task into destination (as
 *  ds_add_url()). Current firmware has no version 1 upload and refuses it
 *  with 101 to 104; the file then goes through its successor
 *  (SYNO.DownloadStation2.Task, version 2), and after one such success the
 *  session uses that first until its next ds_connect(). A NAS that lacks
 *  both gives the version 1 refusal. */
int ds_add_torrent(const char* torrent_path, const char* destination);

/* ------------------------------------------------------------------------
 * Server information and settings
 * ------------------------------------------------------------------------ */

/** Download Station's information, as the NAS's JSON data. "{}" on failure. */
const char* ds_info(void);

/** Current transfer statistics, as the NAS's JSON data. "{}" on failure. */
const char* ds_stats(void);

/** Download Station's configuration, as the NAS's JSON data. "{}" on
 *  failure. */
const char* ds_get_config(void);

/** Sets the global BitTorrent download and upload limits; a negative value
 *  leaves that limit unchanged (both negative: nothing is sent, returns 0). */
int ds_set_speed_limit(int download_limit, int upload_limit);

/** The default destination as plain text; "" when none is set, and "" with
 *  an error text on failure. */
const char* ds_get_default_destination(void);

/** Sets the default destination (NULL or "": an argument error; leading
 *  slashes and backslashes dropped; only separators: "personal"). */
int ds_set_default_destination(const char* destination);

/** The download schedule's settings as the NAS's JSON data (typically
 *  {"enabled":..,"emule_enabled":..}). "{}" on failure: "HTTP schedule
 *  request failed: ...", "Failed to parse schedule JSON: ...", "Get schedule
 *  failed (code N: <text>)"; data that is not an object fails with "Failed
 *  to parse schedule JSON: data is not an object", kind DS_ERR_PROTOCOL (no
 *  data at all: "{}" and no error). */
const char* ds_schedule(void);

/** Turns the download schedule on (1) or off (0), for BitTorrent/HTTP and for
 *  eMule downloads. Any other value: -1 with "enabled must be 0 or 1" (or
 *  "emule_enabled must be 0 or 1"), kind DS_ERR_ARGUMENT, nothing sent.
 *  Returns 0, the NAS's refusal code ("Set schedule failed (code N:
 *  <text>)"), or -1 (the transport and parse messages of ds_schedule()). */
int ds_set_schedule(int enabled, int emule_enabled);

/* ------------------------------------------------------------------------
 * Shared folders
 * ------------------------------------------------------------------------ */

/** The shared folders as a JSON array of {"name","path","desc","isdir"}.
 *  "[]" on failure. */
const char* ds_list_shares(void);

/** The subfolders of share_path (NULL or "": an argument error; a leading
 *  slash is added when missing) as a JSON array of {"name","path","isdir"}.
 *  "[]" on failure. */
const char* ds_list_folders(const char* share_path);

/* ------------------------------------------------------------------------
 * Torrent search and RSS feeds
 *
 * The NAS searches with its own engines (SYNO.DownloadStation.BTSearch) and
 * follows RSS sites (SYNO.DownloadStation.RSS.Site and .Feed). Results are
 * the NAS's JSON data, passed through. Failures read "HTTP search request
 * failed: ...", "Failed to parse search JSON: ...", "Search failed (code N:
 * <text>)" (the search API's texts for its codes 500 to 505), and "HTTP RSS
 * request failed: ...", "Failed to parse RSS JSON: ...", "RSS failed (code
 * N: <text>)". An id the NAS does not know is the NAS's refusal, passed on.
 * ------------------------------------------------------------------------ */

/** Starts a search for keyword (NULL or "": "" with "Keyword cannot be
 *  empty", kind DS_ERR_ARGUMENT, nothing sent) with every enabled engine and
 *  returns the search's id, for ds_search_results() and ds_search_clean().
 *  "" on failure (a reply without an id: "Search failed (code 0: Synology
 *  error)"; an id holding a NUL byte: "Search start reply carried no usable
 *  id"; both kind DS_ERR_PROTOCOL). The calling thread's result text. */
const char* ds_search_start(const char* keyword);

/** The results of search_id so far (NULL or "": "Search id cannot be
 *  empty"), best seeded first, from offset (0 or more) taking limit (1 or
 *  more, or -1 for all; else "Invalid offset or limit"): the NAS's data, as
 *  {"finished":..,"total":..,"offset":..,"items":[...]}, each item as the NAS
 *  gives it. Poll until "finished" is true. "{}" on failure; data that is
 *  not an object fails with "Failed to parse search JSON: data is not an
 *  object", kind DS_ERR_PROTOCOL (so do ds_search_modules(), ds_rss_sites()
 *  and ds_rss_items(), with "RSS" for the feeds). */
const char* ds_search_results(const char* search_id, int offset, int limit);

/** Ends search_id on the NAS and forgets its results (NULL or "": "Search id
 *  cannot be empty"). Returns 0, the NAS's code, or -1. */
int ds_search_clean(const char* search_id);

/** The search engines and whether each is enabled, as the NAS's data. "{}"
 *  on failure. */
const char* ds_search_modules(void);

/** The RSS sites, as the NAS's data ({"sites":[...],"total":..}). "{}" on
 *  failure. */
const char* ds_rss_sites(void);

/** Asks the NAS to fetch site_id's feed again (NULL or "": -1 with "Site id
 *  cannot be empty", kind DS_ERR_ARGUMENT, nothing sent). Returns 0, the
 *  NAS's code, or -1. */
int ds_rss_refresh(const char* site_id);

/** The items of site_id's feed (NULL or "": "Site id cannot be empty"), from
 *  offset taking limit as ds_search_results() takes them: the NAS's data
 *  ({"feeds":[...],"total":..}). "{}" on failure. */
const char* ds_rss_items(const char* site_id, int offset, int limit);

/* ------------------------------------------------------------------------
 * HTTPS
 *
 * Every DSM exchange can run over TLS (1.2 or later): verified against the
 * system's trust store, or pinned to the fingerprint of the NAS's own
 * certificate (often self-signed). Plain HTTP stays the default. TLS
 * failures are of kind DS_ERR_TRANSPORT, with these messages inside the
 * operation's own transport message: "TLS handshake with HOST:PORT failed:
 * <OpenSSL's reason>", "Certificate of HOST not trusted: <verification
 * error>", "Certificate fingerprint mismatch for HOST:PORT (got <the
 * fingerprint>)", "TLS handshake with HOST:PORT not complete after N
 * seconds", and after the handshake "TLS error receiving from HOST:PORT:
 * <OpenSSL's reason>". Memory running out inside OpenSSL is of kind
 * DS_ERR_MEMORY, "Out of memory in TLS with HOST:PORT"; a handshake that
 * fails in a way OpenSSL also gives for memory running out (a key it could
 * not read, a signature that did not check, a failed EVP or EC step) is
 * made once more on a new connection before it counts, since nothing of
 * the request has gone out. A body that only the end of the connection frames
 * must end with the server's close_notify, else the exchange fails with
 * "Reply cut short (TLS connection closed without close_notify)" (kind
 * DS_ERR_PROTOCOL). Renegotiation is refused. A new connection to the same
 * NAS with the same settings resumes the TLS session of an earlier one
 * (TLS 1.3 tickets, TLS 1.2 sessions), and is checked against the pin, or
 * the trust store and name, all the same. A host name's trailing dot is
 * dropped for SNI and for the name check; every form the resolver reads as
 * an address ("127.1", "0x7f.0.0.1") is checked as that address and never
 * sent as SNI. A plain session whose server answers with TLS, or with the
 * page nginx gives a plain request on its HTTPS port, fails with "Server at
 * HOST:PORT speaks HTTPS; use TLS mode 1 or 2".
 * ------------------------------------------------------------------------ */

/** Sets the transport of every DSM exchange from now on (set it before
 *  ds_connect()). mode 0: plain HTTP (the default at load). 1: HTTPS, the
 *  certificate chain verified against the system's trust store (OpenSSL's
 *  default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and the host
 *  name or IP address checked against the certificate. The trust store is
 *  read at this call (or, when it cannot be read then, at the session's
 *  first verified exchange) and the session keeps it until its own next
 *  call of this function, whatever the environment or other sessions do
 *  meanwhile. 2: HTTPS pinned: the SHA-256 fingerprint of the server's leaf
 *  certificate (over its DER bytes) must equal pin; chain and name are not
 *  consulted. pin: 64 hex digits, colons, spaces and letter case ignored
 *  (ds_server_fingerprint()'s text is one); required for mode 2, ignored
 *  otherwise (may be NULL). With mode 1 or 2, ds_connect()'s port below 1
 *  means 5001. Returns 0, or -1 with an error text when mode or pin is
 *  invalid (the setting is then unchanged). Sets the calling thread's
 *  session, like ds_set_timeout(). */
int ds_set_tls(int mode, const char* pin);

/** Connects to host:port with TLS (port below 1 means 5001), verifying
 *  nothing, and returns the SHA-256 fingerprint of the server's leaf
 *  certificate as 32 upper-case hex pairs joined by colons ("AB:CD:...", 95
 *  characters): for a host that shows it to its user once and pins it with
 *  ds_set_tls(2, ...). "" with an error text on failure. Uses the timeout
 *  and deadline of the calling thread's session; does not change it.
 *  Thread-safe. */
const char* ds_server_fingerprint(const char* host, int port);

/* ------------------------------------------------------------------------
 * HTTP/1.1 transport: one request per connection, plain HTTP only (no TLS,
 * whatever ds_set_tls() says). No shared state: every function is
 * thread-safe. These never touch ds_last_error().
 * ------------------------------------------------------------------------ */

/** The result of one exchange. Filled by http_request(), released with
 *  http_response_free(). */
typedef struct http_response {
    int status_code; /**< From the status line; 0 when it is not HTTP/1.x. */
    char* headers;   /**< Status line and header lines, NUL-terminated; or NULL. */
    char* body;      /**< Body bytes (chunked coding undone) plus a NUL; or NULL. */
    size_t body_len; /**< Body bytes, without the NUL. */
} http_response;

/** Does nothing; kept for hosts that pair it with http_cleanup(). */
void http_init(void);

/** Does nothing. */
void http_cleanup(void);

/** Sends one request over plain HTTP and reads the whole reply: until it is
 *  complete by its framing (Content-Length or chunked), else until the
 *  server closes. method NULL means "GET", path NULL means "/"; cookie and
 *  content_type NULL mean no such header; body may hold any bytes (NULL
 *  means none). Each network wait is bounded by timeout_sec (10 when below
 *  1), the whole exchange by 300 seconds, the reply by 256 MiB. Interim 1xx
 *  replies are skipped; "101 Switching Protocols", a chunk-size line that is
 *  not hex digits (then optional white space and ";" extensions) and a head
 *  past 100 KiB are malformed replies. A port above 65535 fails with "Invalid
 *  port N (1 to 65535)" before anything is sent; a port below 1, or a NULL
 *  host, with "Invalid host or port". response must not be NULL; it is
 *  cleared first.
 *  Returns 0 when a reply was received (whatever its status code: test body
 *  before use), or -1 with a message in err_buf (cut to err_size - 1 bytes;
 *  nothing written when err_buf is NULL) and the record left cleared. A
 *  reply cut short of its framing is a failure. A CR or LF in method, host,
 *  path, cookie or content_type is refused and nothing is sent. */
int http_request(const char* method, const char* host, int port, const char* path,
                 const char* cookie, const char* content_type, const char* body, size_t body_len,
                 int timeout_sec, http_response* response, char* err_buf, size_t err_size);

/** Frees what response points to and clears it; NULL and repeated calls are
 *  harmless. */
void http_response_free(http_response* response);

/** Percent-encodes text (every byte but A-Z a-z 0-9 - . _ ~ becomes %XX;
 *  NULL counts as ""). Returns a new text the caller frees with free(), or
 *  NULL when memory runs out. */
char* http_url_encode(const char* text);

#ifdef __cplusplus
}
#endif

#endif /* SYNODS_H */
