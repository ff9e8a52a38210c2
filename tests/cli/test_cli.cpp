/*
 * Runs the command-line tool as a child process and compares its exit code, standard output and
 * standard error with exact text or regular expressions. The fixture gives each test a fresh
 * simulator, and the tool learns its port from environment variables, so tests share no tasks.
 * Within a test, order matters: ids count up from dbid_1 as tasks are added, and a row of a case
 * table often relies on the state left by the rows before it. Replies the simulator doesn't give
 * come from scripted fake servers, and the library called in this process supplies the reference
 * text for JSON output.
 */
#include <gtest/gtest.h>
#include <synods.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fake_nas.h"
#include "support/fake_server.h"

namespace {

using namespace cli_test;

// One simulator's state is carried from the first add to the last delete, so the ids and counts
// expected further down follow from every step above them. Adding, dropping or moving a command
// means working out the later numbers again.
TEST_F(Cli, TasksFromAddingToDeleting) {
    // Each line of the list tries a different rule of the parser: a comment, an empty line, spaces
    // around a URL, an indented comment and a line ending in CR LF. Two URLs must be left, with
    // neither the spaces nor the CR in them.
    const std::string list =
        file("urls.txt",
             "# to fetch\n\n  https://example.com/beta.iso \n\n  # not this one\n"
             "ftp://example.com/gamma.mkv\r\n");
    // The URL on the command line is sent before those of the file, which fixes the numbering:
    // alpha is dbid_1, beta dbid_2 and gamma dbid_3.
    EXPECT_EQ(ok({"add", "https://example.com/alpha.iso", "--file", list}),
              "Added https://example.com/alpha.iso as dbid_1\n"
              "Added https://example.com/beta.iso as dbid_2\n"
              "Added ftp://example.com/gamma.mkv as dbid_3\n");
    // The torrent's info dictionary gives a length of 1048576 bytes, which is 1024 * 1024 and so
    // the exact "1.0 MiB" looked for in the row of dbid_4. The sizes of the URL tasks aren't set
    // here, so the pattern for dbid_1 takes any number and unit.
    const std::string torrent = file("demo.torrent", kTorrent);
    EXPECT_EQ(ok({"add-torrent", torrent, "--dest", "/video"}),
              "Added torrent " + torrent + " as dbid_4\n");

    const std::string table = ok({"list"});
    // Columns are matched with " +" between them because their widths may follow the content; only
    // their order and text are fixed.
    EXPECT_TRUE(has_line(table, "ID +STATUS +PROGRESS +SIZE +DOWN +UP +ETA +TITLE")) << table;
    EXPECT_TRUE(has_line(
        table,
        R"(dbid_1 +waiting +\[-{20}\] +0\.0% +[0-9.]+ [KMGT]?i?B +0 B/s +0 B/s +- +alpha\.iso)"))
        << table;
    EXPECT_TRUE(has_line(table, R"(dbid_4 +waiting .* 1\.0 MiB .* demo\.iso)")) << table;

    // The destination was given as "/video" and is shown as "video", without its leading slash;
    // the default destination in the next test behaves the same way.
    const std::string shown = ok({"show", "dbid_4"});
    EXPECT_TRUE(has_line(shown, "Title +demo.iso")) << shown;
    EXPECT_TRUE(has_line(shown, "Type +bt")) << shown;
    EXPECT_TRUE(has_line(shown, "Destination +video")) << shown;
    EXPECT_TRUE(has_line(shown, R"(Progress +\[-{20}\] +0\.0%)")) << shown;

    EXPECT_EQ(ok({"pause", "dbid_1", "dbid_2"}), "Paused dbid_1\nPaused dbid_2\n");
    const std::string paused = ok({"list", "--status", "paused"});
    // Three newlines are the heading and the two paused tasks, so a task let through by mistake
    // would show in the count even if its row looked right.
    EXPECT_EQ(count_of(paused, "\n"), 3) << paused;
    EXPECT_TRUE(has_line(paused, "dbid_2 +paused .*")) << paused;
    EXPECT_EQ(ok({"resume", "dbid_1"}), "Resumed dbid_1\n");
    // Only dbid_2 is still paused at this point, as dbid_1 was resumed, so pause-all counts the
    // other three: dbid_1, dbid_3 and dbid_4. After it all four are paused, hence the 4 of
    // resume-all.
    EXPECT_EQ(ok({"pause-all"}), "Paused 3 tasks.\n");
    EXPECT_EQ(ok({"resume-all"}), "Resumed 4 tasks.\n");
    // The fixture's default tick of 1000000 ms nearly stops simulated time, so no download can
    // have completed by now.
    EXPECT_EQ(ok({"clear-completed"}), "No completed task to clear.\n");
    EXPECT_EQ(ok({"delete", "--force", "dbid_3"}), "Deleted dbid_3\n");
    EXPECT_EQ(ok({"delete", "dbid_1", "dbid_2", "dbid_4"}),
              "Deleted dbid_1\nDeleted dbid_2\nDeleted dbid_4\n");
    EXPECT_EQ(ok({"list"}), "No tasks.\n");
}

TEST_F(Cli, ServerSettingsSharesAndFolders) {
    EXPECT_TRUE(has_line(ok({"info"}), "version_string +3\\.8\\.16-3543"));
    EXPECT_TRUE(has_line(ok({"stats"}), "speed_download +0 B/s"));

    EXPECT_EQ(ok({"speed-limit", "--down", "100"}),
              "BitTorrent limits: download 100 KB/s, upload unchanged\n");
    // Zero stands for no limit, while an option left out leaves its limit alone. The two must not
    // be confused: the first command names only --down, this one only --up.
    EXPECT_EQ(ok({"speed-limit", "--up", "0"}),
              "BitTorrent limits: download unchanged, upload unlimited\n");
    EXPECT_EQ(ok({"destination", "set", "/video/tv"}), "Default destination set to /video/tv\n");
    const std::string config = ok({"config"});
    // The 100 set by the first command must survive the second, which didn't name it. A tool that
    // sent both limits each time, with 0 for the one not given, would fail here.
    EXPECT_TRUE(has_line(config, "bt_max_download +100")) << config;
    EXPECT_TRUE(has_line(config, "bt_max_upload +0")) << config;
    EXPECT_TRUE(has_line(config, "default_destination +video/tv")) << config;
    EXPECT_EQ(ok({"destination"}), "video/tv\n");
    EXPECT_EQ(ok({"destination", "get"}), "video/tv\n");

    const std::string shares = ok({"shares"});
    EXPECT_TRUE(has_line(shares, "NAME +PATH +DESCRIPTION")) << shares;
    EXPECT_TRUE(has_line(shares, "video +/video.*")) << shares;
    // Five newlines are the heading and four shares.
    EXPECT_EQ(count_of(shares, "\n"), 5) << shares;
    const std::string folders = ok({"folders", "/video"});
    EXPECT_TRUE(has_line(folders, "movies +/video/movies")) << folders;
    EXPECT_TRUE(has_line(folders, "tv +/video/tv")) << folders;

    EXPECT_EQ(ok({"ping"}), "Session accepted by 127.0.0.1:" + std::to_string(sim_->port()) + "\n");
}

TEST_F(Cli, JsonIsTheLibrarysTextUnchanged) {
    ok({"add", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=x"});
    ok({"pause", "dbid_1"});  // a paused task stays as it is between the two reads
    // The library logs in from this process to the same simulator the tool talks to, so both read
    // the same task and settings. The assertion is fatal because without a session the reference
    // texts below would be worthless.
    ASSERT_EQ(ds_connect("127.0.0.1", sim_->port(), "admin", kPassword), 0) << ds_last_error();
    // The texts are std::string, so each result is copied as its row is built, and stays valid
    // through the later library calls and the disconnect.
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"--json", "list"}, ds_list_tasks()},
        {{"--json", "show", "dbid_1"}, ds_task_details("dbid_1")},
        {{"--json", "info"}, ds_info()},
        {{"--json", "config"}, ds_get_config()},
        {{"--json", "shares"}, ds_list_shares()},
        {{"--json", "folders", "/music"}, ds_list_folders("/music")},
    };
    ds_disconnect();
    for (const auto& c : cases) {
        // A result without a quote holds no member name and no text. Checking for one keeps an
        // empty list or object, which a failed library call returns, from matching an equally
        // empty output of the tool.
        ASSERT_NE(c.text.find("\""), std::string::npos) << c.args[1];
        EXPECT_EQ(ok(c.args), c.text + "\n") << c.args[1];
    }
    // The table's commands only read, so dbid_1 is still paused and is the one candidate. This
    // JSON and the two after it are compared as literal text and not with a library call.
    EXPECT_EQ(ok({"--json", "resume-all"}), "{\"count\":1,\"candidates\":1}\n");
    EXPECT_EQ(ok({"--json", "destination", "set", "music"}), "{\"ok\":true}\n");
    EXPECT_EQ(ok({"--json", "destination"}), "{\"default_destination\":\"music\"}\n");
}

// The simulator holds no task in this test, so every task id named is unknown to it. The rows go
// from a refused login, through refusals by the NAS, to a value turned down before anything is
// sent, which has an exit code of its own.
TEST_F(Cli, FailuresReportTheLibrarysMessageOnStderr) {
    struct Case {
        std::vector<std::string> args;
        const char* password;
        // A regular expression for what follows "synods: ", so literal parentheses are escaped.
        const char* message;
        // Rows that leave this out expect 1, the code for a refusal by the NAS.
        int exit_code = 1;
    } cases[] = {
        {{"ping"}, "wrong", "Login failed \\(code 400: No such account or incorrect password\\)"},
        {{"show", "dbid_999"}, kPassword, "Task dbid_999 not found.*"},
        {{"pause", "dbid_999"}, kPassword, "dbid_999: .*\\(code 404: Invalid task id\\)"},
        {{"delete", "dbid_1"}, kPassword, "dbid_1: .*\\(code 404: Invalid task id\\)"},
        {{"add-torrent", "/dev/null"}, kPassword, ".+", 6},  // refused before sending
        {{"destination", "set", "nowhere"}, kPassword, ".*\\(code 40[23]: Destination denied\\)"},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args, env(c.password));
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args[0];
        EXPECT_EQ(o.out, "") << c.args[0];
        // The match covers the whole of stderr and "." doesn't match a newline, so exactly one
        // line is allowed: a second line of any kind fails the case.
        EXPECT_TRUE(std::regex_match(o.err, std::regex(std::string("synods: ") + c.message + "\n")))
            << c.args[0] << ": " << o.err;
    }
    // One URL refused does not stop the others, and fails the command.
    const Outcome o = synods({"add", "https://example.com/a.iso", "--dest", "nowhere"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_TRUE(std::regex_match(o.err, std::regex("synods: https://example.com/a.iso: .+\n")))
        << o.err;
}

TEST_F(Cli, PasswordFileWinsOverTheEnvironment) {
    // The file ends in CR LF, which must be cut, while the space inside the password must be kept.
    // The environment holds a wrong password, so the login succeeds only if the file's is the one
    // sent.
    const std::string path = file("password", std::string(kPassword) + "\r\n");
    const Outcome o = synods({"--password-file", path, "ping"}, env("wrong"));
    EXPECT_EQ(o.exit_code, 0) << o.err;
}

TEST_F(Cli, UsageErrorsExitTwoWithAMessageForPeople) {
    // Three hundred digits overflow every built-in integer type, so the range messages must come
    // from a parser that notices overflow and doesn't wrap or stop half way.
    const std::string huge(300, '9');
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the first line on stderr, after "synods: "
    } cases[] = {
        {{}, "A subcommand is required"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--json", "frobnicate", "dbid_1"}, "unknown command 'frobnicate'"},
        // The nearest command, a letter wrong, missing, added or two swapped.
        {{"lsit"}, "unknown command 'lsit' (did you mean 'list'?)"},
        {{"--json", "shwo", "dbid_1"}, "unknown command 'shwo' (did you mean 'show'?)"},
        {{"paus", "dbid_1"}, "unknown command 'paus' (did you mean 'pause'?)"},
        {{"searchh", "x"}, "unknown command 'searchh' (did you mean 'search'?)"},
        {{"rss", "itmes", "1"}, "unknown command 'rss itmes' (did you mean 'rss items'?)"},
        {{"destination", "gte"},
         "unknown command 'destination gte' (did you mean 'destination get'?)"},
        {{"destination", "elsewhere"}, "unknown command 'destination elsewhere'"},
        {{"schedule", "--emule", "on"}, "give the schedule's state: on or off"},
        {{"show"}, "ids is required"},
        {{"pause"}, "give task ids, --match or both"},
        {{"pause", ""}, "a task id is empty"},
        {{"speed-limit"}, "give --down, --up or both"},
        {{"speed-limit", "--down", "-5"}, "--down must be 0 or more (KB/s)"},
        {{"speed-limit", "--up", huge}, "--up must be between 0 and 2147483647 (KB/s)"},
        {{"add"}, "no URL given"},
        {{"add", ""}, "a URL is empty"},
        {{"--port", "many", "ping"}, "--port must be a whole number"},
        {{"--port", huge, "ping"}, "--port must be between 1 and 65535"},
        {{"--timeout", "0", "ping"}, "--timeout must be between 1 and 300 (seconds)"},
        {{"watch", "--interval", "0"}, "--interval must be between 0.1 and 60 (seconds)"},
        {{"destination", "set"}, "folder is required"},
        {{"list", "--status", "downloading,bogus"},
         "unknown status \"bogus\" (valid: all, waiting, downloading, paused, finishing, "
         "finished, hash_checking, seeding, filehosting_waiting, extracting, error)"},
        {{"list", "--sort", "colour"},
         "unknown sort field \"colour\" (valid: id, title, status, size, progress, down, up, "
         "eta, created)"},
        {{"ping", "--bogus"}, "The following arguments were not expected: --bogus"},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args);
        // The first row has no arguments at all, and args[0] of an empty vector is undefined, so
        // that row gets a label of its own.
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(o.exit_code, 2) << what;
        EXPECT_EQ(o.out, "") << what;
        // Only the first line is compared, which leaves room for hints on the lines after it. If
        // there is no newline, find gives npos and substr takes the whole text, so an empty stderr
        // compares as an empty string.
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "synods: " + c.message) << what;
        // The 300-digit value must not be echoed anywhere on stderr, not even below the first
        // line. For the rows that don't use it this holds trivially.
        EXPECT_EQ(o.err.find(huge), std::string::npos) << what;
    }
    // A null password leaves SYNODS_PASSWORD out of the child's environment. The runner also drops
    // the SYNODS_ variables of this process, so a developer's own settings can't supply one.
    const Outcome no_password = synods({"ping"}, env(nullptr));
    EXPECT_EQ(no_password.exit_code, 2);
    EXPECT_NE(no_password.err.find("no password"), std::string::npos) << no_password.err;
    const Outcome no_user = synods({"ping"}, {"SYNODS_HOST=127.0.0.1", "SYNODS_PASSWORD=x"});
    EXPECT_EQ(no_user.exit_code, 2);
    EXPECT_NE(no_user.err.find("--user"), std::string::npos) << no_user.err;
    const Outcome help = synods({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("watch"), std::string::npos);
}

TEST_F(Cli, CommandsOnSeveralIdsAnswerForEachId) {
    ok({"add", "https://example.com/a.iso", "https://example.com/b.iso"});
    // The rows run in order against two tasks. The first pauses dbid_1, so the second is refused
    // for dbid_1 and pauses only dbid_2; the third resumes dbid_2; the last names dbid_1 twice and
    // must delete it once. An id that fails doesn't stop the others, but makes the exit code 1.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        // In the --json row this is empty: the failure of dbid_998 is reported inside the array on
        // stdout, and stderr stays silent although the command exits with 1.
        std::string err;  // a regular expression
    } cases[] = {
        {{"pause", "dbid_1", "dbid_999"},
         1,
         "Paused dbid_1\n",
         "synods: dbid_999: pause failed \\(code 404: Invalid task id\\)\n"},
        {{"pause", "dbid_1", "dbid_2"},  // dbid_1 is paused already
         1,
         "Paused dbid_2\n",
         "synods: dbid_1: pause failed \\(code 405: Invalid task action\\)\n"},
        {{"resume", "dbid_2", "--json", "dbid_998"},  // --json after the command too
         1,
         R"([{"id":"dbid_2","ok":true,"error":null,"code":null,"kind":null,"skipped":null},)"
         R"j({"id":"dbid_998","ok":false,"error":"Task dbid_998 resume failed (code 404: Invalid task id)",)j"
         R"("code":404,"kind":"nas","skipped":null}])"
         "\n",
         ""},
        {{"delete", "dbid_1", "dbid_2", "dbid_1"}, 0, "Deleted dbid_1\nDeleted dbid_2\n", ""},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args[0] << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << c.args[0];
        EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << c.args[0] << ": " << o.err;
    }
    EXPECT_EQ(ok({"list"}), "No tasks.\n");
}

TEST_F(Cli, ScriptsSelectTasksByTitleAndOrder) {
    // The titles are chosen for sorting and matching: two differ in case and in the number of
    // digits, and the last two URLs are the same. The repeated URL must still give two tasks,
    // dbid_3 and dbid_4, which makes a tie when sorting by title.
    const Outcome added = synods({"add", "--json", "https://example.com/Beta-10.iso",
                                  "https://example.com/beta-9.mkv", "https://example.com/alpha.iso",
                                  "https://example.com/alpha.iso"});
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(
        added.out,
        R"([{"url":"https://example.com/Beta-10.iso","id":"dbid_1","ok":true,"error":null,"code":null,"kind":null},)"
        R"({"url":"https://example.com/beta-9.mkv","id":"dbid_2","ok":true,"error":null,"code":null,"kind":null},)"
        R"({"url":"https://example.com/alpha.iso","id":"dbid_3","ok":true,"error":null,"code":null,"kind":null},)"
        R"({"url":"https://example.com/alpha.iso","id":"dbid_4","ok":true,"error":null,"code":null,"kind":null}])"
        "\n");
    // By title the order is alpha, alpha, beta-9, Beta-10. Comparing bytes would put "Beta-10"
    // first, for its capital, and comparing letters without case would still put 10 before 9, as
    // '1' is less than '9'; so case is ignored and digits count as numbers. --reverse turns the
    // whole list round, ties included: 1, 2, 4, 3. In "beta-?.*" the "?" takes one character, so
    // "beta-9.mkv" matches and "Beta-10.iso" doesn't.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"list", "--ids"}, "dbid_1\ndbid_2\ndbid_3\ndbid_4\n"},
        {{"list", "--ids", "--sort", "title"}, "dbid_3\ndbid_4\ndbid_2\ndbid_1\n"},
        {{"list", "--ids", "--sort", "Title"}, "dbid_3\ndbid_4\ndbid_2\ndbid_1\n"},
        {{"list", "--ids", "--sort", "title", "--reverse"}, "dbid_1\ndbid_2\ndbid_4\ndbid_3\n"},
        {{"list", "--ids", "--match", "*.ISO"}, "dbid_1\ndbid_3\ndbid_4\n"},
        {{"list", "--ids", "--match", "beta-?.*"}, "dbid_2\n"},
        {{"--json", "list", "--ids", "--match", "beta*"},
         R"(["dbid_1","dbid_2"])"
         "\n"},
        {{"list", "--match", "nothing*"}, "No tasks.\n"},
        {{"pause", "--match", "alpha*", "dbid_1"}, "Paused dbid_1\nPaused dbid_3\nPaused dbid_4\n"},
        {{"list", "--ids", "--status", "PAUSED"}, "dbid_1\ndbid_3\ndbid_4\n"},
        {{"resume", "--match", "nothing*"}, "No task's title matches \"nothing*\".\n"},
    };
    // The rows share one simulator: the listing of PAUSED tasks finds dbid_1, dbid_3 and dbid_4
    // because the row before it paused them, one by id and two by pattern.
    for (const auto& c : cases) EXPECT_EQ(ok(c.args), c.out) << c.args.back();

    // A selection in JSON is the library's own records, in the order chosen.
    ASSERT_EQ(ds_connect("127.0.0.1", sim_->port(), "admin", kPassword), 0) << ds_last_error();
    // Read in the order the selection must print them: sorted by title, beta-9 (dbid_2) comes
    // before Beta-10 (dbid_1). Both results are copied into strings, so the second call can't
    // disturb the first.
    const std::string second = ds_get_task("dbid_2");
    const std::string first = ds_get_task("dbid_1");
    ds_disconnect();
    EXPECT_EQ(ok({"list", "--json", "--match", "beta*", "--sort", "title"}),
              "[" + second + "," + first + "]\n");
}

// One table for the exit codes of the README, each reached the way a user would.
TEST_F(Cli, ExitCodesTellTheKindOfFailure) {
    // The fake servers still answer the login and logout properly and give the scripted reply only
    // to other requests. The failure thus comes from the listing and not from logging in, which
    // could end in a different exit code.
    fake::FakeServer not_json;
    serve_as_nas(not_json, [](const fake::Request&) { return fake::json("<html>hello</html>"); });
    // A whole HTTP reply written by hand, so Content-Length must agree with the body: "<html>bad
    // gateway</html>" is 6 + 11 + 7 = 24 bytes. Change one and the other has to follow.
    fake::FakeServer error_page;
    serve_as_nas(error_page, [](const fake::Request&) {
        return fake::Step{fake::Action::Reply,
                          "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: "
                          "24\r\n\r\n<html>bad gateway</html>"};
    });
    // Well-formed JSON without the "success" member that the other replies carry. It must end in
    // the same code as a reply that isn't JSON, which tells both apart from an HTTP error.
    fake::FakeServer not_an_envelope;
    serve_as_nas(not_an_envelope,
                 [](const fake::Request&) { return fake::json(R"({"hello":1})"); });
    std::string problem;
    // A simulator is started only to learn a port that could be listened on, then stopped, which
    // leaves a port where a connection should find nobody. The port is read while it still runs.
    auto gone = support::SimProcess::launch(SYNODS_SIM, {}, kPassword, &problem);
    ASSERT_TRUE(gone) << problem;
    const int gone_port = gone->port();
    gone->stop();
    ok({"add", "https://example.com/a.iso"});
    // Pausing dbid_1 sets up the two wait rows: plain wait gives 1 for a paused task, and
    // --paused-ok turns the same state into 0.
    ok({"pause", "dbid_1"});
    const std::string huge = dir_ + "/huge.torrent";
    // The file is created empty and then grown to 21 MiB, so the test needn't build that much
    // content in memory. One MiB above the limit of 20 MiB is enough to be refused.
    std::filesystem::resize_file(file("huge.torrent", ""), 21u * 1024 * 1024);
    const auto at = [](const fake::FakeServer& server) { return nas_env(server); };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> vars;  // empty: the simulator's
        // The default asks for exactly one line with a message after "synods: ": the first
        // character may be neither a colon nor a newline, so an empty message or an empty subject
        // before a colon fails. Rows that expect silence or a second line give their own pattern.
        std::string err = "synods: [^:\n].*\n";
    } cases[] = {
        {"done", {"list", "--ids"}, 0, {}, ""},
        {"NAS refused", {"show", "dbid_42"}, 1, {}},
        {"a task is paused", {"wait", "dbid_1"}, 1, {}, ""},
        {"command line", {"list", "--sort", "colour"}, 2, {}, "synods: unknown sort .*\n.*\n"},
        {"no NAS given",
         {"ping"},
         2,
         {"SYNODS_USER=admin", "SYNODS_PASSWORD=x"},
         "synods: no NAS given: use --host or SYNODS_HOST\n.*\n"},
        {"unreachable", {"--port", std::to_string(gone_port), "ping"}, 3, {}},
        {"an HTTP error page", {"list"}, 3, at(error_page)},
        {"paused is fine", {"wait", "dbid_1", "--paused-ok", "--timeout", "0.1"}, 0, {}, ""},
        {"not JSON", {"list"}, 4, at(not_json)},
        {"JSON that is not a NAS's", {"list"}, 4, at(not_an_envelope)},
        {"refused before sending", {"--host", std::string(300, 'h'), "ping"}, 6, {}},
        {"a torrent too large", {"add-torrent", huge}, 6, {}},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args, c.vars.empty() ? env() : c.vars);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.what << ": " << o.err;
        EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << c.what << ": " << o.err;
    }
    // Once resumed, the task is waiting in a simulator whose time hardly moves, so it can't finish
    // within 0.1 seconds. The timeout shares code 3 with a NAS that can't be reached.
    ok({"resume", "dbid_1"});
    const Outcome timed_out = synods({"wait", "dbid_1", "--timeout", "0.1"});
    EXPECT_EQ(timed_out.exit_code, 3) << timed_out.err;
    const Outcome help = synods({"--help"});
    for (const char* line : {"  3    the NAS could not be reached", "  6    a value was refused",
                             "  130  interrupted"}) {
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    }
}

TEST_F(Cli, ProfilesComeFromTheConfigFile) {
    const std::string password = file("password", std::string(kPassword) + "\n");
    // The directory must exist before file() writes into it: opening an ofstream creates a file
    // but no directories, and file() doesn't report a failed open.
    std::filesystem::create_directories(dir_ + "/synods");
    // The settings are spread out so that each source is needed: the user stands only at the top,
    // the password only under [home], and the host comes from the environment. The top's port 1 is
    // a decoy that [home] must override, or the ping would miss the simulator.
    file("synods/config",
         "# shared by every profile\nuser = \"admin\"\nport = 1\n\n[home]\nport = " +
             std::to_string(sim_->port()) + "\npassword-file = \"" + password +
             "\"\n\n[work]\nhost = \"192.0.2.1\"\n");
    const std::vector<std::string> vars = {"XDG_CONFIG_HOME=" + dir_, "SYNODS_HOST=127.0.0.1"};
    const Outcome home = synods({"--profile", "home", "ping"}, vars);
    EXPECT_EQ(home.exit_code, 0) << home.err;
    EXPECT_EQ(home.out, "Session accepted by 127.0.0.1:" + std::to_string(sim_->port()) + "\n");
    // The same profile chosen by SYNODS_PROFILE in place of the option must lead to the same
    // login.
    const Outcome chosen_by_env = synods({"ping"}, {vars[0], vars[1], "SYNODS_PROFILE=home"});
    EXPECT_EQ(chosen_by_env.exit_code, 0) << chosen_by_env.err;

    const Outcome missing = synods({"--profile", "garden", "ping"}, vars);
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err.substr(0, missing.err.find('\n')),
              "synods: no profile \"garden\" in " + dir_ + "/synods/config");

    // The top of the file counts without a profile; the password then comes from stdin.
    const Outcome piped =
        synods({"--port", std::to_string(sim_->port()), "--password-file", "-", "ping"}, vars,
               std::string(kPassword) + "\n");
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    // Without a profile, neither the file nor the environment has a password. Code 2 shows that
    // this is taken as a usage error, reported before the decoy port 1 could turn it into a failed
    // connection.
    const Outcome no_password = synods({"ping"}, vars);
    EXPECT_EQ(no_password.exit_code, 2);
    EXPECT_NE(no_password.err.find("no password"), std::string::npos) << no_password.err;
}

// Each setting comes from the first source that has it: the command line, the environment,
// the profile's section, the top of the config file. Every case logs in only when the
// source that should win does (the others point elsewhere).
TEST_F(Cli, SettingsFollowTheUsualPrecedence) {
    const std::string port = std::to_string(sim_->port());
    // Two password files let a row plant a wrong password in the source that should lose and the
    // right one in the source that should win. Port 1 plays the same part for the port.
    const std::string right = file("right", std::string(kPassword) + "\n");
    const std::string wrong = file("wrong", "wrong\n");
    std::filesystem::create_directories(dir_ + "/synods");
    const std::string config = dir_ + "/synods/config";
    const std::string xdg = "XDG_CONFIG_HOME=" + dir_;
    const std::string user = "SYNODS_USER=admin";
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> vars;
        std::vector<std::string> args;
    } cases[] = {
        {"the environment beats the config's top",
         "port = 1\n",
         {xdg, user, "SYNODS_PORT=" + port, "SYNODS_PASSWORD=" + std::string(kPassword)},
         {}},
        {"the environment beats the profile",
         "[home]\nport = 1\npassword-file = \"" + wrong + "\"\n",
         {xdg, user, "SYNODS_PORT=" + port, "SYNODS_PASSWORD=" + std::string(kPassword)},
         {"--profile", "home"}},
        {"the command line beats the environment",
         "",
         {xdg, user, "SYNODS_PORT=1", "SYNODS_PASSWORD=wrong"},
         {"--port", port, "--password-file", right}},
        {"the profile beats the top",
         "port = 1\npassword-file = \"" + wrong + "\"\n[home]\nport = " + port +
             "\npassword-file = \"" + right + "\"\n",
         {xdg, user, "SYNODS_PROFILE=home"},
         {}},
        {"the top counts without a profile",
         "port = " + port + "\npassword-file = \"" + right + "\"\n[home]\nport = 1\n",
         {xdg, user},
         {}},
        {"an empty variable counts as unset",
         "port = " + port + "\nuser = admin\npassword-file = \"" + right + "\"\n",
         {xdg, "SYNODS_PORT=", "SYNODS_USER=", "SYNODS_PASSWORD="},
         {}},
        {"the last of a repeated option",
         "",
         {xdg, user, "SYNODS_PASSWORD=" + std::string(kPassword)},
         {"--port", "1", "--port", port, "--host", "192.0.2.1", "--host", "127.0.0.1"}},
        {"a relative XDG_CONFIG_HOME is ignored for HOME's",
         "port = 1\n",
         {"XDG_CONFIG_HOME=synods-relative", "HOME=" + dir_ + "/home", user, "SYNODS_PORT=" + port,
          "SYNODS_PASSWORD=" + std::string(kPassword)},
         {"--profile", "home"}},
    };
    // A second config file, read only by the last row, whose XDG_CONFIG_HOME is relative. The
    // [home] section exists here and not in that row's other config, so --profile home would fail
    // with an unknown profile if the tool looked anywhere but under HOME.
    std::filesystem::create_directories(dir_ + "/home/.config/synods");
    file("home/.config/synods/config", "[home]\nhost = 127.0.0.1\n");
    for (const auto& c : cases) {
        // Opening the file for writing truncates it, so each case replaces the config of the one
        // before and nothing is carried over.
        file("synods/config", c.config);
        std::vector<std::string> args = c.args;
        args.push_back("ping");
        std::vector<std::string> vars = c.vars;
        vars.push_back("SYNODS_HOST=127.0.0.1");
        // A case that gives --host gets no SYNODS_HOST. Otherwise the environment would offer the
        // right host too, and the login wouldn't prove that the last --host was used.
        if (std::find(c.args.begin(), c.args.end(), "--host") != c.args.end()) vars.pop_back();
        const Outcome o = synods(args, vars);
        EXPECT_EQ(o.exit_code, 0) << c.what << ": " << o.err;
        // The message contains the port reached, so this checks where the tool logged in as well
        // as that it did.
        EXPECT_EQ(o.out, accepted()) << c.what;
    }
}

TEST_F(Cli, FaultsOfTheConfigFileNameItsLine) {
    std::filesystem::create_directories(dir_ + "/synods");
    const std::string config = dir_ + "/synods/config";
    struct Case {
        std::string text;
        std::vector<std::string> args;
        std::string error;  // after "synods: "
    } cases[] = {
        {"host = a\nprot = 5000\n",
         {},
         config + ":2: unknown key \"prot\" (known: host, port, "
                  "user, password-file, timeout, https, pin, "
                  "remember-device, json)"},
        {"# fine\nhost a\n", {}, config + ":2: not \"key = value\" or \"[section]\""},
        {"port = 70000\n", {}, config + ":1: port must be between 1 and 65535"},
        {"https = maybe\n", {}, config + ":1: https must be true or false"},
        {"[home]\n", {"--profile", "garden"}, "no profile \"garden\" in " + config},
        {"", {"--config", dir_ + "/missing"}, "cannot read the config file " + dir_ + "/missing"},
    };
    for (const auto& c : cases) {
        file("synods/config", c.text);
        std::vector<std::string> args = c.args;
        args.push_back("ping");
        // The environment alone would be enough for a ping to be tried, so code 2 shows that a
        // fault in the config stops the tool even when other sources supply what it needs.
        const Outcome o = synods(args, {"XDG_CONFIG_HOME=" + dir_, "SYNODS_HOST=127.0.0.1",
                                        "SYNODS_USER=admin", "SYNODS_PASSWORD=x"});
        EXPECT_EQ(o.exit_code, 2) << c.text;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "synods: " + c.error) << c.text;
    }
}

// Tasks chosen by --match are acted on only when their state allows it; the others are
// skipped, not failed. An empty pattern is refused by every command that takes one.
TEST_F(Cli, MatchedTasksAreActedOnWhenTheirStateAllows) {
    ok({"add", "https://example.com/a.iso", "https://example.com/b.iso",
        "https://example.com/c.iso"});
    ok({"pause", "dbid_2"});
    // The states move from row to row. The first leaves all three paused; "[ab]*" then resumes
    // dbid_1 and dbid_2, so in the third only dbid_3 is left to resume and the others are reported
    // as skipped, still with "ok":true. In the fourth, dbid_1 is both named and matched but is
    // paused once. By the fifth, dbid_3 is no longer paused, so naming it brings the NAS's
    // refusal.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;  // the first line
    } cases[] = {
        {{"pause", "--match", "*"},
         0,
         "Paused dbid_1\nSkipped dbid_2 (paused)\nPaused dbid_3\n",
         ""},
        {{"resume", "--match", "[ab]*"}, 0, "Resumed dbid_1\nResumed dbid_2\n", ""},
        {{"--json", "resume", "--match", "*"},
         0,
         R"([{"id":"dbid_1","ok":true,"error":null,"code":null,"kind":null,"skipped":"waiting"},)"
         R"({"id":"dbid_2","ok":true,"error":null,"code":null,"kind":null,"skipped":"waiting"},)"
         R"({"id":"dbid_3","ok":true,"error":null,"code":null,"kind":null,"skipped":null}])"
         "\n",
         ""},
        {{"pause", "dbid_1", "--match", "[ab]*"}, 0, "Paused dbid_1\nPaused dbid_2\n", ""},
        {{"resume", "dbid_3"},  // given by id: tried, and the NAS's answer reported
         1,
         "",
         "synods: dbid_3: resume failed (code 405: Invalid task action)"},
        {{"pause", "--match", ""},
         2,
         "",
         "synods: --match needs a pattern (\"*\" matches every title)"},
        {{"list", "--match", ""},
         2,
         "",
         "synods: --match needs a pattern (\"*\" matches every title)"},
        {{"delete", "--match", "c*"}, 0, "Deleted dbid_3\n", ""},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args[0] << " " << c.args[1] << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << c.args[0] << " " << c.args[1];
        // The refusals of an empty pattern may go on after their first line, so only that line is
        // compared; for the rows that expect "" this still demands that stderr starts with
        // nothing.
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.err) << c.args[0] << " " << c.args[1];
    }
}

TEST_F(Cli, AddRefusesWhatTheNasWouldNotTake) {
    const std::string torrent = file("demo.torrent", kTorrent);
    const std::string huge = dir_ + "/huge.torrent";
    std::filesystem::resize_file(file("huge.torrent", ""), 21u * 1024 * 1024);
    // The third row mixes a good URL with a refused one, and neither may be sent: all are checked
    // first. The row read from standard input starts with a UTF-8 byte order mark and has a
    // comment after a URL, both to be dropped, and a scheme in capitals, which is accepted and
    // printed as typed.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string out;
        std::string err;  // the first line
    } cases[] = {
        {{"add", "example.com/a.iso"},
         "",
         2,
         "",
         "synods: not a URL the NAS takes: \"example.com/a.iso\" (schemes http, https, ftp, "
         "ftps, sftp, thunder, flashget, qqdl, ed2k, magnet; --raw sends it as it is)"},
        {{"add", torrent},
         "",
         2,
         "",
         "synods: " + torrent + " is a torrent file: use add-torrent " + torrent},
        {{"add", "https://example.com/ok.iso", "file:///etc/passwd"},  // nothing sent
         "",
         2,
         "",
         "synods: not a URL the NAS takes: \"file:///etc/passwd\" (schemes http, https, ftp, "
         "ftps, sftp, thunder, flashget, qqdl, ed2k, magnet; --raw sends it as it is)"},
        {{"add", "--file", "-"},
         "\xef\xbb\xbf# from a pipe\nHTTPS://example.com/x.iso  # the "
         "mirror\n\nmagnet:?xt=urn:btih:"
         "0123456789abcdef0123456789abcdef01234567\n",
         0,
         "Added HTTPS://example.com/x.iso as dbid_1\n"
         "Added magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567 as dbid_2\n",
         ""},
        {{"add", "--raw", "example.com/raw.iso"},
         "",
         0,
         "Added example.com/raw.iso as dbid_3\n",
         ""},
        {{"add-torrent", huge},
         "",
         6,
         "",
         "synods: " + huge + " is 21.0 MiB: a torrent file may be 20 MiB at most"},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args, env(), c.input);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args.back() << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << c.args.back();
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.err) << c.args.back();
    }
    // The three ids belong to the two piped URLs and the --raw one. They start at dbid_1 and have
    // no gap, which shows that the refused rows added no task, not even for the good URL beside a
    // bad one.
    EXPECT_EQ(ok({"list", "--ids"}), "dbid_1\ndbid_2\ndbid_3\n");
}

TEST_F(Cli, WaitSaysWhatItWaitsOn) {
    ok({"add", "https://example.com/a.iso", "https://example.com/b.iso"});
    ok({"pause", "dbid_2"});
    // dbid_2 is paused throughout and dbid_1 can't finish, as time is nearly stopped. With
    // --paused-ok the first is settled and only dbid_1 is named as still waited for. The last row
    // gives --timeout on both sides of the command: the one after wait is its own, takes fractions
    // of a second and sets the 0.2 in the message, while the 5 before it belongs to the global
    // option.
    expect_outcomes({
        {{"wait", "dbid_2"}, 1, "dbid_2 is paused\n", ""},
        {{"wait", "dbid_2", "--paused-ok"}, 0, "dbid_2 is paused\n", ""},
        {{"--json", "wait", "dbid_2"},
         1,
         R"([{"id":"dbid_2","ok":false,"status":"paused"}])"
         "\n",
         ""},
        {{"wait", "dbid_1", "dbid_2", "--paused-ok", "--timeout", "0.3", "--interval", "0.1"},
         3,
         "dbid_2 is paused\n",
         "synods: timed out after 0.3 seconds; still waiting for dbid_1\n"},
        {{"--timeout", "5", "wait", "dbid_1", "--timeout", "0.2", "--interval", "0.1"},
         3,
         "",
         "synods: timed out after 0.2 seconds; still waiting for dbid_1\n"},
    });
}

// An IPv6 address prints in brackets, as in a URL.
TEST(CliIpv6, AddressesPrintInBrackets) {
    std::string problem;
    auto sim = support::SimProcess::launch(SYNODS_SIM, {"--listen", "::1"}, kPassword, &problem);
    // A machine without an IPv6 loopback can't run this test, so a simulator that doesn't start
    // skips it and gives the reason.
    if (!sim) GTEST_SKIP() << "no IPv6 loopback: " << problem;
    const std::string port = std::to_string(sim->port());
    // The address may be given bare or in brackets, and both forms must print with a single pair.
    // The host is passed only as an option, with no SYNODS_HOST beside it.
    for (const char* host : {"::1", "[::1]"}) {
        const Outcome o = run({SYNODS_CLI, "--host", host, "ping"},
                              {"SYNODS_PORT=" + port, "SYNODS_USER=admin",
                               std::string("SYNODS_PASSWORD=") + kPassword});
        EXPECT_EQ(o.exit_code, 0) << host << ": " << o.err;
        EXPECT_EQ(o.out, "Session accepted by [::1]:" + port + "\n") << host;
    }
}

TEST_F(Cli, HelpAndVersionAsCurlAndGitGiveThem) {
    // Minor and patch numbers are left open so that a release doesn't break the test, but a new
    // major version of the tool, the library or OpenSSL needs a change here.
    const std::string version =
        R"(synods 2\.[0-9]+\.[0-9]+ \(libsynods 2\.[0-9]+\.[0-9]+, OpenSSL 3\.[0-9]+\.[0-9]+\)\n)";
    for (const char* flag : {"-V", "--version"}) {
        const Outcome o = synods({flag});
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_TRUE(std::regex_match(o.out, std::regex(version))) << o.out;
    }
    const std::string help = ok({"--help"});
    EXPECT_EQ(ok({"help"}), help);
    EXPECT_NE(help.find("Exit codes:"), std::string::npos);
    struct Case {
        const char* command;
        // Commands don't all take the same global options: cert is expected to name no --user, and
        // completion none at all. The text is matched from the start of the list, so the order of
        // the options counts and more may follow.
        const char* global;  // the global options it names, "" for none
    } cases[] = {{"list", "--host, --port, --user"},
                 {"watch", "--host, --port, --user"},
                 {"cert", "--host, --port, --timeout, --profile"},
                 {"completion", ""}};
    for (const auto& c : cases) {
        const std::string own = ok({c.command, "--help"});
        EXPECT_EQ(ok({"help", c.command}), own) << c.command;
        EXPECT_EQ(own.find("Exit codes:"), std::string::npos) << c.command << ": the whole footer";
        if (*c.global != '\0') {
            EXPECT_NE(own.find(std::string("Global options: ") + c.global), std::string::npos)
                << own;
        } else {
            EXPECT_EQ(own.find("Global options"), std::string::npos) << own;
        }
    }
    EXPECT_NE(ok({"help", "watch"}).find("k/j"), std::string::npos);
    for (const std::string& text : {help, ok({"help", "add"}), ok({"help", "wait"})}) {
        // Walks the text line by line: "at" is the start of a line and "end" its newline, so end -
        // at is the length in bytes without the newline. Text after the last newline isn't
        // measured.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1) {
            EXPECT_LE(end - at, 80u) << text.substr(at, end - at);  // not a terminal: 80
        }
    }
    // Nested commands: `help rss items` is `rss items --help`.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"rss", "items"}, std::vector<std::string>{"rss", "refresh"},
          std::vector<std::string>{"destination", "set"}}) {
        // The same words are asked both ways: {"rss", "items", "--help"} first, then, with the
        // last word dropped and "help" put in front, {"help", "rss", "items"}.
        std::vector<std::string> asked = words;
        asked.push_back("--help");
        const std::string own = ok(asked);
        asked.pop_back();
        asked.insert(asked.begin(), "help");
        EXPECT_EQ(ok(asked), own) << words[1];
        EXPECT_NE(own.find("\nUsage: synods " + words[0] + " " + words[1] + " "), std::string::npos)
            << own;
    }
    EXPECT_NE(ok({"help", "rss", "items"}).find("--again"), std::string::npos);
    struct Unknown {
        std::vector<std::string> args;
        std::string message;
    } unknown_cases[] = {
        {{"help", "frobnicate"}, "synods: unknown command 'frobnicate'"},
        {{"help", "lst"}, "synods: unknown command 'lst' (did you mean 'list'?)"},
        {{"help", "rss", "itmes"},
         "synods: unknown command 'rss itmes' (did you mean 'rss items'?)"},
        {{"help", "list", "items"}, "synods: unknown command 'list items'"},
    };
    for (const auto& c : unknown_cases) {
        const Outcome unknown = synods(c.args);
        EXPECT_EQ(unknown.exit_code, 2) << c.message;
        EXPECT_EQ(unknown.err.substr(0, unknown.err.find('\n')), c.message);
    }
}

// -v writes each exchange as curl -v does, and never a secret: not the password, the session
// id, the 2-step code nor the device id.
TEST(CliTrace, VerboseShowsEachExchangeWithoutSecrets) {
    // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/synods-cli-trace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::string problem;
    auto sim = support::SimProcess::launch(SYNODS_SIM, {"--otp", kCode}, kPassword, &problem);
    ASSERT_TRUE(sim) << problem;
    // XDG_CONFIG_HOME points into the temporary directory, so the remembered device is written
    // there, where the checks below read it, and the user's own configuration is left alone.
    const std::vector<std::string> vars = {
        "SYNODS_HOST=127.0.0.1", "SYNODS_PORT=" + std::to_string(sim->port()), "SYNODS_USER=admin",
        std::string("SYNODS_PASSWORD=") + kPassword, "XDG_CONFIG_HOME=" + dir};
    const auto synods = [&](std::vector<std::string> args, std::vector<std::string> more = {}) {
        args.insert(args.begin(), SYNODS_CLI);
        more.insert(more.begin(), vars.begin(), vars.end());
        return run(args, more);
    };
    // The order matters: the first run logs in with the 2-step code and stores a device id, and
    // the other two give no code and depend on it. They also cover the three ways to turn tracing
    // on: -v, --verbose and SYNODS_TRACE.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> vars;
    } cases[] = {
        {{"-v", "--otp", kCode, "--remember-device", "list"}, {}},
        {{"--verbose", "--remember-device", "info"}, {}},  // the device id kept is sent
        {{"--remember-device", "stats"}, {"SYNODS_TRACE=1"}},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args, c.vars);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_TRUE(std::regex_search(o.err, std::regex("> POST /webapi/[a-z]+\\.cgi\n> Host: "
                                                        "127\\.0\\.0\\.1:[0-9]+\n< 200, [0-9]+ "
                                                        "bytes, [0-9.]+ ms\n")))
            << o.err;
        // The session id must appear as a parameter with its value starred out, so leaving the
        // parameter out of the trace altogether would fail too.
        EXPECT_TRUE(std::regex_search(o.err, std::regex("> GET /webapi/[^\n]*&_sid=\\*\\*\\*")))
            << o.err;
        // The password contains a space, which URL encoding may write as %20 or as a plus sign, so
        // both spellings are searched for besides the raw one.
        for (const std::string& secret : {std::string(kPassword), std::string("s3cret%20word"),
                                          std::string("s3cret+word"), std::string(kCode)}) {
            EXPECT_EQ(o.err.find(secret), std::string::npos) << secret << " in\n" << o.err;
        }
        EXPECT_FALSE(std::regex_search(o.err, std::regex("(_sid|sid|did|device_id)=[^*]")))
            << o.err;
        std::ifstream devices(dir + "/synods/devices");
        std::string line;
        std::getline(devices, line);
        // The device id is taken as the last tab-separated field of the file's first line.
        const std::string device_id = line.substr(line.rfind('\t') + 1);
        // An empty string is found in any text, so without this check a missing id would show up
        // below as a leak that never happened.
        ASSERT_FALSE(device_id.empty());
        EXPECT_EQ(o.err.find(device_id), std::string::npos) << o.err;
    }
    const Outcome quiet = synods({"--remember-device", "stats"});
    EXPECT_EQ(quiet.err, "") << "off unless asked";
    std::filesystem::remove_all(dir);
}

// Time runs fast here: 10 ms per simulated second.
class CliWatch : public Cli {
  protected:
    // At 10 ms for each simulated second, the 0.2 second interval of the watch below spans 20
    // simulated seconds between redraws.
    CliWatch() : Cli("10") {}
};

TEST_F(CliWatch, RedrawsUntilNoTaskIsActive) {
    ok({"add", "https://example.com/one.iso", "https://example.com/two.iso"});
    const std::string out = ok({"watch", "--interval", "0.2", "--exit-when-done"});
    // Every redraw prints the heading again, so two or more of them show that the screen was drawn
    // repeatedly and not only at the end.
    EXPECT_GE(count_of(out, "synods watch"), 2) << out;
    // Cuts the output to the last redraw, because the earlier ones show the same tasks unfinished.
    const std::string last = out.substr(out.rfind("synods watch"));
    EXPECT_TRUE(has_line(last, R"(dbid_1 +finished +\[#{20}\] 100\.0% .*one\.iso)")) << last;
    EXPECT_TRUE(has_line(last, R"(dbid_2 +finished +\[#{20}\] 100\.0% .*two\.iso)")) << last;
    EXPECT_TRUE(has_line(last, "No active task left\\.")) << last;
    EXPECT_EQ(ok({"clear-completed"}), "Cleared 2 tasks.\n");
}

}  // namespace

class CliWait : public Cli {
  protected:
    // Time is fast as in CliWatch, and --fail-match makes the task whose URL contains "broken"
    // fail, so both ends of a download can be waited for within seconds.
    CliWait() : Cli("10", {"--fail-match", "broken"}) {}
};

TEST_F(CliWait, WaitsUntilDoneOrFailed) {
    ok({"add", "https://example.com/one.iso", "https://example.com/broken.iso",
        "https://example.com/two.iso"});
    // dbid_1 is waited for again in the second row, when it has already finished, and must be
    // reported all the same. One failed task among those named is enough for code 1.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> lines;  // in any order
    } cases[] = {
        {{"wait", "dbid_1", "dbid_3"}, 0, {"dbid_1 finished", "dbid_3 finished"}},
        {{"wait", "dbid_2", "dbid_1"}, 1, {"dbid_1 finished", "dbid_2 failed.*"}},
        {{"--json", "wait", "dbid_3"},
         0,
         {R"(\[\{"id":"dbid_3","ok":true,"status":"finished"\}\])"}},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args[1] << ": " << o.err;
        // The count of lines rules out extra output, which the search for each expected line below
        // wouldn't notice. Order is left open because either task may end first.
        EXPECT_EQ(count_of(o.out, "\n"), static_cast<int>(c.lines.size())) << o.out;
        for (const auto& line : c.lines)
            EXPECT_TRUE(has_line(o.out, line)) << line << "\n" << o.out;
    }
    // An id the NAS doesn't know must end the wait with an error that names it, even though the
    // other task is finished.
    const Outcome missing = synods({"wait", "dbid_1", "dbid_77"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("dbid_77"), std::string::npos) << missing.err;
}
