// synods mcp: the Model Context Protocol over stdio. One JSON-RPC 2.0 message per line on
// standard input, one per line on standard output and nothing else there. The main thread
// reads and answers what needs no NAS (initialize, ping, tools/list, every error); tool calls
// go in order to one worker thread, which logs in at the first of them and keeps the session,
// so that a ping or a cancellation is read while a tool runs.
#include <fcntl.h>
#include <poll.h>
#include <synods.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "format.h"
#include "json_read.h"
#include "json_schema.h"
#include "mcp_tools.h"
#include "services.h"
#include "stop_signals.h"

namespace synods_cli {
namespace {

// Newest first: initialize() falls back to the first entry, so the order matters and a new version
// belongs at the front.
constexpr const char* kVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};
// 4u << 20 is 4194304 bytes, the 4 MiB named in the error of too_long(); the two have to change
// together.
constexpr std::size_t kLongestLine = 4u << 20;

// These four are the error codes that JSON-RPC 2.0 reserves. They report a message that could not
// be accepted; a tool that fails while running is reported through tool_error() instead.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

using SharedDoc = std::shared_ptr<yyjson_doc>;

// A null doc is accepted, since yyjson_doc_free() ignores null; callers test the returned pointer
// to learn that parsing failed.
SharedDoc shared(yyjson_doc* doc) {
    return SharedDoc(doc, yyjson_doc_free);
}

// Flag 0 makes yyjson write minified JSON, without line breaks, so the text can be placed inside a
// one-line message. The buffer comes from malloc, hence std::free, and is copied into the returned
// string before it is released.
std::string written(yyjson_val* value) {
    std::unique_ptr<char, decltype(&std::free)> text(yyjson_val_write(value, 0, nullptr),
                                                     std::free);
    if (!text) throw std::bad_alloc();
    return text.get();
}

// The lines of the protocol, whole, one writer at a time.
class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}
    // Called from both the main thread and the worker. The lock is held until the whole text is
    // out, because write() may take only part of it and another message must not slip in between.
    // The newline added here is the only one a message may contain.
    void line(std::string text) {
        text += '\n';
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t sent = 0;
        while (sent < text.size() && !broken_) {
            const ssize_t n = write(fd_, text.data() + sent, text.size() - sent);
            if (n > 0) {
                // A short write moves the offset on and the loop sends the rest; an interrupted
                // write is tried again from the same offset.
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                // Stays set for good: later lines are dropped without a write, and read_lines()
                // sees it through broken() and ends its loop.
                broken_ = true;  // the client went away
            }
        }
    }
    bool broken() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return broken_;
    }

  private:
    int fd_;
    std::mutex mutex_;
    bool broken_ = false;
};

// Both arguments are JSON text already and go in unquoted: id 7 with result {} gives
// {"jsonrpc":"2.0","id":7,"result":{}}. A string id must therefore arrive with its quotes, as
// RequestId::json has it.
std::string reply(const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

// The id is JSON text as in reply(), and is the word null when the request's own id could not be
// read. The message is plain text and is escaped here, so callers may put names sent by the client
// into it.
std::string error_reply(const std::string& id, int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":)" + json_string(terminal_safe(message)) + "}}";
}

// A tool's result: structuredContent, and the same JSON as the one text item.
std::string tool_result(const std::string& json) {
    // Read and written again, so that only well-formed JSON ever leaves.
    const Doc doc = parse_json(json.c_str());
    const std::string text = written(yyjson_doc_get_root(doc.get()));
    // The same text goes in twice: escaped as a JSON string for the text item, and bare as the
    // structured value.
    return R"({"content":[{"type":"text","text":)" + json_string(text) +
           R"(}],"structuredContent":)" + text + R"(,"isError":false})";
}

// A failed tool is still a successful JSON-RPC reply: this text goes through reply() as a result
// and carries isError, so it has no error code.
std::string tool_error(const std::string& message) {
    return R"({"content":[{"type":"text","text":)" + json_string(terminal_safe(message)) +
           R"(}],"isError":true})";
}

// The tools offered, with their schemas read once for the checks.
struct Offered {
    const Tool* tool;
    // Read without the raw-number flag that Server::line() uses, so numbers in a schema are parsed
    // values while those in a client's arguments are still text.
    SharedDoc input_schema;
};

std::vector<Offered> offered_tools(bool read_only) {
    std::vector<Offered> offered;
    for (const Tool& tool : mcp_tools()) {
        // A tool left out here is missing from tools/list and is also unknown to Server::call(),
        // which searches the same vector; read-only mode rests on this one test.
        if (read_only && !tool.read_only) continue;
        offered.push_back(
            {&tool, shared(yyjson_read(tool.input_schema.data(), tool.input_schema.size(), 0))});
    }
    return offered;
}

std::string tools_list(const std::vector<Offered>& offered) {
    std::string tools;
    const auto hint = [](const char* name, bool on) {
        return "\"" + std::string(name) + "\":" + (on ? "true" : "false");
    };
    for (const Offered& entry : offered) {
        const Tool& t = *entry.tool;
        tools += std::string(tools.empty() ? "" : ",") + R"({"name":)" + json_string(t.name) +
                 R"(,"description":)" + json_string(t.description) + R"(,"inputSchema":)" +
                 t.input_schema + R"(,"outputSchema":)" + t.output_schema + R"(,"annotations":{)" +
                 hint("readOnlyHint", t.read_only) + "," + hint("destructiveHint", t.destructive) +
                 "," + hint("idempotentHint", t.idempotent) + "," +
                 hint("openWorldHint", t.open_world) + "}}";
    }
    return R"({"tools":[)" + tools + "]}";
}

struct Job {
    // The same form as RequestId::key, since Worker::cancel() looks it up in live_.
    std::string key;  // for notifications/cancelled
    std::string id;   // the request's id as it came, JSON text
    const Tool* tool;
    // Keeps the parsed message alive after Server::line() has returned, for as long as the job
    // waits or runs.
    SharedDoc message;  // owns the arguments
    // Points into message, or into the static empty object of Server::call() when the client sent
    // no arguments.
    yyjson_val* arguments;
    // Shared with live_, so the main thread can set it while the worker runs the job. It is atomic
    // because the tool reads it without holding the mutex.
    std::shared_ptr<std::atomic<bool>> cancelled;
};

// Runs the tool calls one after the other on the NAS's session, which it opens at the first
// and closes at its end.
class Worker {
  public:
    Worker(const Options& options, Output& output, bool verbose)
        : options_(options), output_(output), verbose_(verbose), thread_([this] { work(); }) {}
    // Without an abort() before it, this waits for every queued job to run; after one, the queued
    // jobs are skipped and only the running tool is waited for.
    ~Worker() {
        finish();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void add(Job job) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Registered under the same lock as the push, so a cancellation read just after the call
        // finds the job even while it is still queued. The key has to be read before the job is
        // moved away.
        live_[job.key] = job.cancelled;
        queue_.push_back(std::move(job));
        wake_.notify_one();
    }
    void cancel(const std::string& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A key that is not there belongs to a request already finished or never queued, and is
        // ignored. A queued job keeps its place and is skipped when its turn comes.
        if (const auto found = live_.find(key); found != live_.end()) *found->second = true;
    }
    // What is queued still runs; then the worker ends.
    void finish() {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        wake_.notify_one();
    }
    // Nothing more runs, and the tool running is told to stop.
    void abort() {
        const std::lock_guard<std::mutex> lock(mutex_);
        // live_ holds the queued jobs as well as the running one, so marking its entries is
        // enough: work() still takes the queued ones out but runs none of them.
        for (auto& entry : live_) *entry.second = true;
        closing_ = true;
        wake_.notify_one();
    }

  private:
    void work() {
        // Local to the worker thread, so the login is created, used and destroyed on that one
        // thread.
        std::optional<NasLogin> login;
        while (true) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // The wait also ends when closing_ is set, but the loop stops only once the queue is
            // empty. With two jobs queued at finish(), both are taken before the break.
            if (queue_.empty()) break;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            // The tool runs unlocked; otherwise add() and cancel() would block the main thread
            // until it had finished, and no ping could be answered meanwhile.
            lock.unlock();
            if (!*job.cancelled) run(job, login);
            lock.lock();
            // The entry stays until the job is done, so that a cancellation can reach it while it
            // runs.
            live_.erase(job.key);
        }
        if (login && verbose_) std::cerr << "synods mcp: logging out\n";
    }

    void log_in(std::optional<NasLogin>& login) {
        if (login) return;
        // The password is looked for before NasLogin is built, so a missing one becomes a tool
        // error the client can read. Setting the variable to an empty string counts as not setting
        // it.
        if (options_.password_file.empty()) {
            const char* env = std::getenv("SYNODS_PASSWORD");
            if (env == nullptr || *env == '\0') {
                throw Failure(
                    "no password: set SYNODS_PASSWORD or pass --password-file (synods mcp never "
                    "asks for one)");
            }
        }
        // If this throws, login stays empty and the next tool call tries to log in again.
        login.emplace(options_, Lifetime::long_running);
        if (verbose_) {
            std::cerr << "synods mcp: logged in to " << host_and_port(options_.host, options_.port)
                      << '\n';
        }
    }

    // Login failures, tool failures and a result that cannot be turned into JSON all end in the
    // same handler and become a tool_error() reply, so one bad call does not end the worker.
    void run(const Job& job, std::optional<NasLogin>& login) {
        std::string result;
        try {
            log_in(login);
            result = tool_result(job.tool->run(job.arguments, *job.cancelled));
        } catch (const Cancelled&) {
            // A cancelled request gets no reply at all, neither a result nor an error.
            return;
        } catch (const std::exception& e) {
            // A session the library no longer has is opened again at the next call.
            if (ds_is_connected() == 0) login.reset();
            if (verbose_) std::cerr << "synods mcp: " << job.tool->name << ": " << e.what() << '\n';
            result = tool_error(e.what());
        }
        // Tested again because the cancellation may have come while the tool was finishing, or
        // failing for another reason; its result is then dropped.
        if (!*job.cancelled) output_.line(reply(job.id, result));
    }

    const Options& options_;
    Output& output_;
    bool verbose_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> live_;
    bool closing_ = false;
    // Has to stay the last member: members are built in order of declaration, and the thread
    // starts work() at once, which uses the mutex, the condition, the queue and closing_.
    std::thread thread_;
};

// A request id as JSON text and as the key a cancellation names it by; nothing when it is
// neither a string nor a number.
struct RequestId {
    // Echoed in the reply just as reply() needs it, with quotes for a string.
    std::string json;
    // The prefix keeps the two kinds apart: the number 7 gives n7 and the string "7" gives s7, so
    // cancelling one does not touch the other.
    std::string key;
};

std::optional<RequestId> request_id(yyjson_val* id) {
    if (yyjson_is_str(id)) {
        return RequestId{written(id), "s" + std::string(yyjson_get_str(id), yyjson_get_len(id))};
    }
    // Numbers arrive raw because line() reads with YYJSON_READ_NUMBER_AS_RAW. The id goes back
    // digit for digit, without rounding a large one; it also means that 1 and 1.0 are different
    // keys.
    if (yyjson_is_raw(id))
        return RequestId{yyjson_get_raw(id), std::string("n") + yyjson_get_raw(id)};
    // Reached for null, true, objects and arrays, and also when the member is absent, since the
    // yyjson tests accept a null pointer.
    return std::nullopt;
}

class Server {
  public:
    Server(const Options& options, const McpSettings& settings, Output& output)
        : settings_(settings),
          output_(output),
          offered_(offered_tools(settings.read_only)),
          tools_list_(tools_list(offered_)),
          worker_(options, output, settings.verbose) {}

    void line(const std::string& text) {
        // Blank lines are skipped without an error; the \r covers clients that end their lines
        // with \r\n.
        if (text.find_first_not_of(" \t\r") == std::string::npos) return;
        yyjson_read_err err;
        // The const_cast is sound because yyjson changes its input only under the in-situ flag,
        // which is not given. The document holds its own copy of the text, so it may outlive the
        // line.
        SharedDoc doc = shared(yyjson_read_opts(const_cast<char*>(text.data()), text.size(),
                                                YYJSON_READ_NUMBER_AS_RAW, nullptr, &err));
        if (!doc) {
            output_.line(error_reply(
                "null", kParseError,
                std::string("Parse error: ") + err.msg + " at byte " + std::to_string(err.pos)));
            return;
        }
        message(doc);
    }

    void too_long() {
        output_.line(error_reply("null", kParseError, "Parse error: a line over 4 MiB"));
    }
    void end_of_input() { worker_.finish(); }
    void stop() { worker_.abort(); }

  private:
    // Sorts a message by what it has: no id means a notification, an id without a method means a
    // reply or an error, and both together mean a request. The id is settled before the other
    // checks so that their errors can carry it.
    void message(const SharedDoc& doc) {
        yyjson_val* root = yyjson_doc_get_root(doc.get());
        if (!yyjson_is_obj(root)) {
            output_.line(error_reply("null", kInvalidRequest,
                                     yyjson_is_arr(root)
                                         ? "Invalid Request: batches are not supported"
                                         : "Invalid Request: not a JSON-RPC message"));
            return;
        }
        yyjson_val* id_value = yyjson_obj_get(root, "id");
        // yyjson_get_str() gives null for anything but a string, so a method that is a number is
        // treated like a missing one.
        const char* method = yyjson_get_str(yyjson_obj_get(root, "method"));
        if (id_value == nullptr) {
            if (method != nullptr) notification(method, yyjson_obj_get(root, "params"));
            return;  // a notification, or a reply to us: never answered
        }
        const std::optional<RequestId> id = request_id(id_value);
        if (!id) {
            output_.line(error_reply("null", kInvalidRequest,
                                     "Invalid Request: the id must be a string or a number"));
            return;
        }
        if (method == nullptr) {
            // This looks like a reply, and answering it with an error could start an exchange of
            // errors between the two sides.
            if (yyjson_obj_get(root, "result") != nullptr || yyjson_obj_get(root, "error")) return;
            output_.line(error_reply(id->json, kInvalidRequest, "Invalid Request: no method"));
            return;
        }
        if (!yyjson_equals_str(yyjson_obj_get(root, "jsonrpc"), "2.0")) {
            output_.line(
                error_reply(id->json, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\""));
            return;
        }
        yyjson_val* params = yyjson_obj_get(root, "params");
        if (params != nullptr && !yyjson_is_obj(params)) {
            output_.line(error_reply(id->json, kInvalidParams, "params must be an object"));
            return;
        }
        request(*id, method, params, doc);
    }

    void notification(const std::string& method, yyjson_val* params) {
        if (method != "notifications/cancelled") return;
        // Missing params, or params that are no object, lead to an empty id here and the
        // notification is ignored, as it may not be answered.
        if (const auto id = request_id(yyjson_obj_get(params, "requestId"))) {
            if (settings_.verbose)
                std::cerr << "synods mcp: request " << id->json << " cancelled\n";
            worker_.cancel(id->key);
        }
    }

    // No state is kept between requests: initialize only returns text, and the other methods work
    // whether or not it came first.
    void request(const RequestId& id, const std::string& method, yyjson_val* params,
                 const SharedDoc& doc) {
        if (method == "initialize") {
            output_.line(reply(id.json, initialize(params)));
        } else if (method == "ping") {
            output_.line(reply(id.json, "{}"));
        } else if (method == "tools/list") {
            output_.line(reply(id.json, tools_list_));
        } else if (method == "tools/call") {
            call(id, params, doc);
        } else {
            output_.line(error_reply(id.json, kMethodNotFound, "Method not found: " + method));
        }
    }

    // The client's version when it is one of ours, else our newest.
    static std::string initialize(yyjson_val* params) {
        // Null when params, the member or a string value is missing; the loop then matches nothing
        // and the first version stands.
        const char* asked = yyjson_get_str(yyjson_obj_get(params, "protocolVersion"));
        std::string version = kVersions[0];
        for (const char* known : kVersions) {
            if (asked != nullptr && std::strcmp(asked, known) == 0) version = known;
        }
        return R"({"protocolVersion":)" + json_string(version) +
               R"(,"capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"synods","version":)" +
               json_string(SYNODS_TOOL_VERSION) + "}}";
    }

    // Checks everything on the main thread, where a mistake is answered at once with a JSON-RPC
    // error, and queues only calls whose arguments fit the tool's schema. The reply to a queued
    // call comes later from the worker, so it may follow replies to newer requests.
    void call(const RequestId& id, yyjson_val* params, const SharedDoc& doc) {
        yyjson_val* name_value = yyjson_obj_get(params, "name");
        if (!yyjson_is_str(name_value)) {
            output_.line(error_reply(id.json, kInvalidParams, "params.name must name a tool"));
            return;
        }
        const std::string name(yyjson_get_str(name_value), yyjson_get_len(name_value));
        const Offered* offered = nullptr;
        for (const Offered& entry : offered_) {
            if (name == entry.tool->name) offered = &entry;
        }
        if (offered == nullptr) {
            output_.line(error_reply(id.json, kInvalidParams, "Unknown tool: " + name));
            return;
        }
        yyjson_val* arguments = yyjson_obj_get(params, "arguments");
        // Static because a job may use its root long after this call returns, while Job::message
        // keeps only the client's document alive.
        static yyjson_doc* const kNoArguments = yyjson_read("{}", 2, 0);
        if (arguments == nullptr || yyjson_is_null(arguments)) {
            arguments = yyjson_doc_get_root(kNoArguments);
        }
        if (const auto problem =
                schema_problem(yyjson_doc_get_root(offered->input_schema.get()), arguments)) {
            output_.line(error_reply(id.json, kInvalidParams,
                                     "Invalid arguments for tool " + name + ": " + *problem));
            return;
        }
        worker_.add({id.key, id.json, offered->tool, doc, arguments,
                     std::make_shared<std::atomic<bool>>(false)});
    }

    const McpSettings& settings_;
    Output& output_;
    std::vector<Offered> offered_;
    std::string tools_list_;
    // Last, so that it is destroyed first: its destructor joins the thread while offered_, with
    // its schemas, still exists. In the same way offered_ must come before tools_list_, which is
    // built from it.
    Worker worker_;
};

// Reads lines from `fd` into the server until the input ends or a stop is asked for.
void read_lines(int fd, const StopSignals& signals, Server& server, Output& output) {
    std::string pending;
    bool skipping = false;  // the rest of a line that was too long
    char chunk[65536];
    while (!StopSignals::requested() && !output.broken()) {
        // Waiting on both descriptors without a timeout lets a stop signal end the wait even when
        // the client sends nothing.
        pollfd fds[2] = {{fd, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Returns without end_of_input(); run_mcp() then decides whether the queued jobs are
        // dropped.
        if (fds[1].revents != 0) return;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is the end of the input; other read errors are treated the same way, so the queued
        // calls still run.
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            // One chunk may hold several lines or only part of one. While skipping, the first
            // newline found merely ends the overlong line, and the text before it is thrown away;
            // the next line is served again.
            if (!skipping) server.line(pending.substr(start, end - start));
            skipping = false;
        }
        pending.erase(0, start);
        // Looks only at the unfinished rest, after the complete lines were taken out. The error is
        // sent once per line, and clearing the buffer each time keeps it bounded however long the
        // line goes on.
        if (pending.size() > kLongestLine) {
            if (!skipping) server.too_long();
            skipping = true;
            pending.clear();
        }
    }
    if (!skipping && !pending.empty()) server.line(pending);  // a last line without its end
    server.end_of_input();
}

// The protocol's own descriptors, and standard input and output pointed elsewhere: nothing
// the tool's other code prints can reach the protocol, and nothing can prompt on it.
struct ProtocolStreams {
    int in = -1;
    int out = -1;
    // The order matters: the originals are copied before descriptors 0 and 1 are replaced. The 3
    // asks for copies numbered 3 or higher, clear of the standard ones, and CLOEXEC keeps them
    // from programs this process may start.
    ProtocolStreams() {
        in = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (in < 0 || out < 0) throw Failure("cannot take over standard input and output");
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) {
            // From here on a read of standard input meets the end of the file at once instead of
            // taking bytes from the protocol.
            dup2(null, STDIN_FILENO);
            close(null);
        }
        std::cout.flush();
        // Ordinary output now lands on standard error, beside the log lines; only Output, which
        // holds the copy, still writes to the client.
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~ProtocolStreams() {
        close(in);
        close(out);
    }
    ProtocolStreams(const ProtocolStreams&) = delete;
    ProtocolStreams& operator=(const ProtocolStreams&) = delete;
};

}  // namespace

int run_mcp(const Options& options, const McpSettings& settings) {
    // Refused before any descriptor is touched, since the password and the messages would be read
    // from the same stream.
    if (options.password_file == "-") {
        throw UsageError(
            "--password-file - cannot be used with mcp: standard input is the protocol");
    }
    const StopSignals signals;
    const ProtocolStreams streams;
    // Declared after streams and before the server, so the descriptor and the lock both outlive
    // the worker thread that writes through them.
    Output output(streams.out);
    {
        Server server(options, settings, output);
        read_lines(streams.in, signals, server, output);
        // Has to come before the closing brace: the server's destructor by itself lets the queued
        // calls run to their end, which is right at the end of input but not after a signal or
        // when nobody reads the replies.
        if (StopSignals::requested() || output.broken()) server.stop();
    }  // the worker has ended, logged out
    if (settings.verbose) std::cerr << "synods mcp: done\n";
    return kOk;
}

}  // namespace synods_cli
