/*
 * Produces reply bodies by calling the simulator's request handler directly, with no socket
 * involved. Each reply function builds a fresh Sim, whose constructor logs in and keeps the
 * session id that later calls attach by themselves. Seed, epoch and clock are fixed, so the inputs
 * do not depend on when the program runs.
 */
#include "support/sim_replies.h"

#include "sim_api.h"
#include "sim_state.h"

namespace bench {

// Both paths are defined const at namespace scope, which would make them local to this source
// without the extern declarations in the header.
const char kInfoPath[] =
    "/webapi/DownloadStation/info.cgi?api=SYNO.DownloadStation.Info&version=1&method=getinfo"
    "&_sid=bench";
const char kListPath[] =
    "/webapi/DownloadStation/task.cgi?api=SYNO.DownloadStation.Task&version=1&method=list"
    "&additional=detail,transfer&_sid=bench";

namespace {

using Params = std::map<std::string, std::string, std::less<>>;
constexpr std::int64_t kEpoch = 1700000000;

// A simulator state driven in-process, logged in once.
struct Sim {
    // Declared first and built by the static make(), so it is ready before the constructor body
    // sends the login through call().
    synods_sim::State state;
    std::string login;  // the login's reply
    // Empty until the login has been answered, which is why the login request itself carries no
    // _sid.
    std::string sid;

    explicit Sim(int tasks) : state(make(tasks)) {
        login = call("/webapi/entry.cgi", {{"api", "SYNO.API.Auth"},
                                           {"version", "3"},
                                           {"method", "login"},
                                           {"account", "admin"},
                                           {"passwd", "admin"},
                                           {"format", "sid"}});
        sid = sid_in(login);
    }

    static synods_sim::State make(int tasks) {
        synods_sim::Settings settings;
        settings.seed = 1;
        settings.initial_tasks = tasks;
        // The same default time point is passed here and with every request, so no simulated time
        // passes between the start and a call.
        return synods_sim::make_state(settings, synods_sim::Clock::time_point{}, kEpoch);
    }

    // Takes params by value to add the session to its own copy. emplace keeps a _sid that the
    // caller has already given. The id goes into the request twice, as _sid and in the "id=" text.
    std::string call(const std::string& path, Params params) {
        if (!sid.empty()) params.emplace("_sid", sid);
        const synods_sim::Request request{path, std::move(params), "id=" + sid, {}, {}};
        return synods_sim::handle_request(state, request, synods_sim::Clock::time_point{});
    }

    // The sid of a login reply, found as text: a login reply is one flat object.
    static std::string sid_in(const std::string& reply) {
        const std::string key = "\"sid\":\"";
        const std::size_t start = reply.find(key);
        if (start == std::string::npos) return {};
        // In {"data":{"sid":"abc"}} the key is found at 9 and is 7 long, so the value starts at
        // 16; the next quote is at 19, which gives the 3 characters abc. Without the key the sid
        // stays empty and later calls go out without _sid.
        const std::size_t from = start + key.size();
        return reply.substr(from, reply.find('"', from) - from);
    }
};

}  // namespace

std::string login_reply() {
    return Sim(0).login;
}

std::string info_reply() {
    Sim sim(0);
    return sim.call(
        "/webapi/DownloadStation/info.cgi",
        {{"api", "SYNO.DownloadStation.Info"}, {"version", "1"}, {"method", "getinfo"}});
}

// tasks becomes the simulator's initial task count. The parameters mirror the query of kListPath;
// change the two together, or the canned listing no longer matches what the clients ask for.
std::string listing_reply(int tasks) {
    Sim sim(tasks);
    return sim.call("/webapi/DownloadStation/task.cgi", {{"api", "SYNO.DownloadStation.Task"},
                                                         {"version", "1"},
                                                         {"method", "list"},
                                                         {"additional", "detail,transfer"}});
}

}  // namespace bench
