/*
 * Maps each operation name that JavaScript asks for to a call into the library. find_operation
 * picks a row of kOperations; the row's params say which arguments the call takes, and its run
 * function reads them by position from Args. Each run makes its library calls on the worker thread
 * and stores the result through number() or text(), which decide whether the Outcome holds a
 * number or a text. The error text, kind and code of the Outcome are not filled in here.
 */
#include "operations.h"

#include <synods.h>

#include <string>

namespace synods_node {
namespace {

using P = Param;

// Leaves is_text alone, so the Outcome must arrive with its default of false.
void number(Outcome& outcome, long long value) {
    outcome.number = value;
}

// Copies the characters, so the Outcome does not depend on the library's pointer afterwards.
void text(Outcome& outcome, const char* value) {
    outcome.is_text = true;
    // Assigning a null pointer to a std::string is undefined, so NULL becomes an empty text while
    // is_text stays true.
    outcome.text = value ? value : "";
}

// A Client's connect(): its settings, then the login, all on the thread of
// the call, so that the login happens on the settings just made. Arguments:
// host, port, user, password, 2-step code, TLS mode, pin, timeout (null:
// left as it is), keepalive, auto relogin, trusted device id.
void connect(const Args& a, Outcome& outcome) {
    // The && chain stops at the first setter that fails, so no later library call follows it on
    // this path. Settings made before the failure are not rolled back. A null timeout skips its
    // setter, because its number would be the default 0 and not a caller's choice.
    const bool ready =
        (a[7].null || ds_set_timeout(a[7].number) == 0) &&
        ds_set_tls(a[5].number, a[6].c_str()) == 0 && ds_set_keepalive(a[8].number) == 0 &&
        ds_set_auto_relogin(a[9].number) == 0 && ds_set_device_id(a[10].c_str()) == 0;
    if (!ready) {
        // The setter's own return value is not passed on; every failed setting gives -1, and no
        // login is tried.
        number(outcome, -1);
        return;
    }
    // An empty or NULL code makes it a plain ds_connect().
    number(outcome,
           ds_connect_otp(a[0].c_str(), a[1].number, a[2].c_str(), a[3].c_str(), a[4].c_str()));
}

void list_tasks(const Args& a, Outcome& outcome) {
    // Only null or undefined selects the unfiltered call; an empty string still goes to the
    // filtered one.
    text(outcome, a[0].null ? ds_list_tasks() : ds_list_tasks_filtered(a[0].c_str()));
}

// Handlers index their arguments without a bounds check, so params must cover every a[i] in the
// same order: connect lists 11 and reads a[0] to a[10]. The lambdas capture nothing, which lets
// them convert to the plain function pointer in run.
const Operation kOperations[] = {
    {"connect",
     {P::Text, P::Int, P::OptionalText, P::OptionalText, P::OptionalText, P::Int, P::OptionalText,
      P::OptionalInt, P::Int, P::Int, P::OptionalText},
     connect},
    {"disconnect", {}, [](const Args&, Outcome& o) { number(o, ds_disconnect()); }},
    // Frees the session the call was made current on.
    {"sessionFree",
     {},
     [](const Args&, Outcome& o) { number(o, ds_session_free(ds_session_current())); }},
    {"ping", {}, [](const Args&, Outcome& o) { number(o, ds_ping()); }},
    {"listTasks", {P::OptionalText}, list_tasks},
    {"getTask", {P::Text}, [](const Args& a, Outcome& o) { text(o, ds_get_task(a[0].c_str())); }},
    {"taskDetails",
     {P::Text},
     [](const Args& a, Outcome& o) { text(o, ds_task_details(a[0].c_str())); }},
    {"pause", {P::Text}, [](const Args& a, Outcome& o) { number(o, ds_pause(a[0].c_str())); }},
    {"resume", {P::Text}, [](const Args& a, Outcome& o) { number(o, ds_resume(a[0].c_str())); }},
    {"delete",
     {P::Text, P::Int},
     [](const Args& a, Outcome& o) { number(o, ds_delete(a[0].c_str(), a[1].number)); }},
    {"setDestination",
     {P::Text, P::Text},
     [](const Args& a, Outcome& o) { number(o, ds_set_destination(a[0].c_str(), a[1].c_str())); }},
    {"pauseAll", {}, [](const Args&, Outcome& o) { number(o, ds_pause_all()); }},
    {"resumeAll", {}, [](const Args&, Outcome& o) { number(o, ds_resume_all()); }},
    {"deleteCompleted", {}, [](const Args&, Outcome& o) { number(o, ds_delete_completed()); }},
    {"createTask",
     {P::Text, P::OptionalText},
     [](const Args& a, Outcome& o) { text(o, ds_create_task(a[0].c_str(), a[1].c_str())); }},
    {"addUrls",
     {P::Text, P::OptionalText},
     [](const Args& a, Outcome& o) { number(o, ds_add_urls(a[0].c_str(), a[1].c_str())); }},
    {"addTorrent",
     {P::Text, P::OptionalText},
     [](const Args& a, Outcome& o) { number(o, ds_add_torrent(a[0].c_str(), a[1].c_str())); }},
    {"info", {}, [](const Args&, Outcome& o) { text(o, ds_info()); }},
    {"stats", {}, [](const Args&, Outcome& o) { text(o, ds_stats()); }},
    {"getConfig", {}, [](const Args&, Outcome& o) { text(o, ds_get_config()); }},
    {"setSpeedLimit",
     {P::Int, P::Int},
     [](const Args& a, Outcome& o) { number(o, ds_set_speed_limit(a[0].number, a[1].number)); }},
    {"getDefaultDestination",
     {},
     [](const Args&, Outcome& o) { text(o, ds_get_default_destination()); }},
    {"setDefaultDestination",
     {P::Text},
     [](const Args& a, Outcome& o) { number(o, ds_set_default_destination(a[0].c_str())); }},
    {"schedule", {}, [](const Args&, Outcome& o) { text(o, ds_schedule()); }},
    {"setSchedule",
     {P::Int, P::Int},
     [](const Args& a, Outcome& o) { number(o, ds_set_schedule(a[0].number, a[1].number)); }},
    {"searchStart",
     {P::Text},
     [](const Args& a, Outcome& o) { text(o, ds_search_start(a[0].c_str())); }},
    {"searchResults",
     {P::Text, P::Int, P::Int},
     [](const Args& a, Outcome& o) {
         // Both integers go through as given, negative ones included.
         text(o, ds_search_results(a[0].c_str(), a[1].number, a[2].number));
     }},
    {"searchClean",
     {P::Text},
     [](const Args& a, Outcome& o) { number(o, ds_search_clean(a[0].c_str())); }},
    {"searchModules", {}, [](const Args&, Outcome& o) { text(o, ds_search_modules()); }},
    {"rssSites", {}, [](const Args&, Outcome& o) { text(o, ds_rss_sites()); }},
    {"rssRefresh",
     {P::Text},
     [](const Args& a, Outcome& o) { number(o, ds_rss_refresh(a[0].c_str())); }},
    {"rssItems",
     {P::Text, P::Int, P::Int},
     [](const Args& a, Outcome& o) {
         // Indexes 0, 1 and 2 match the Text, Int, Int above; change them together.
         text(o, ds_rss_items(a[0].c_str(), a[1].number, a[2].number));
     }},
    {"listShares", {}, [](const Args&, Outcome& o) { text(o, ds_list_shares()); }},
    {"listFolders",
     {P::Text},
     [](const Args& a, Outcome& o) { text(o, ds_list_folders(a[0].c_str())); }},
    {"serverFingerprint",
     {P::Text, P::Int},
     [](const Args& a, Outcome& o) { text(o, ds_server_fingerprint(a[0].c_str(), a[1].number)); }},
};

}  // namespace

// The pointer refers to the static table, so it stays valid after the call and must not be freed.
const Operation* find_operation(const std::string& name) {
    // Iterating by reference matters: a copy would leave the returned address dangling.
    for (const Operation& operation : kOperations) {
        // Compares contents, case included; with duplicate names the first row would win.
        if (name == operation.name) return &operation;
    }
    return nullptr;
}

}  // namespace synods_node
