// How the tool reaches and logs in to the NAS: HTTPS pinned or verified, the certificate's
// fingerprint, 2-step verification codes and the trusted devices it remembers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// Returns the file byte for byte. A file that cannot be opened gives an empty string, which then
// fails the caller's comparison.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A simulator serving HTTPS, its certificate written where SSL_CERT_FILE can name it.
class CliTls : public Cli {
  protected:
    // The simulator is started in the body and not through the base constructor, because
    // certificate() needs dir_, which exists only once the base is built.
    CliTls() { launch("1000000", {"--tls", "--cert-out", certificate()}); }

    std::string certificate() const { return dir_ + "/cert.pem"; }
    // SSL_CERT_FILE names the certificates OpenSSL trusts by default, so a run given this variable
    // accepts the simulator's own certificate.
    std::string trusted() const { return "SSL_CERT_FILE=" + certificate(); }
    // Escaped for use inside a regular expression, not for plain comparison.
    std::string where() const { return "127\\.0\\.0\\.1:" + std::to_string(sim_->port()); }

    // The simulator's fingerprint with its first byte changed.
    std::string wrong_pin() const {
        // Stays a well-formed fingerprint, so that it is refused for not matching and not for its
        // form. A first byte of 00 becomes 11 and any other becomes 00, so the result is always
        // different: 7F:... turns into 00:..., and 00:... into 11:...
        std::string pin = sim_->fingerprint();
        pin.replace(0, 2, pin.compare(0, 2, "00") == 0 ? "11" : "00");
        return pin;
    }
};

TEST_F(CliTls, PinnedOrVerifiedCertificates) {
    const std::string pin = sim_->fingerprint();
    // 32 bytes of two hex digits each and 31 colons between them: 64 + 31 = 95.
    ASSERT_EQ(pin.size(), 95u);
    std::string bare_pin;
    for (char c : pin) {
        // Leaves the 64 digits alone. The cast is needed because tolower is undefined for a
        // negative char.
        if (c != ':') bare_pin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The fingerprint can go into the pattern as it is: hex digits and colons have no special
    // meaning there. The one reported is the server's, not the one that was asked for.
    const std::string mismatch =
        "synods: .*Certificate fingerprint mismatch for " + where() + " \\(got " + pin + "\\)\n";
    const std::string untrusted = "synods: .*Certificate of 127\\.0\\.0\\.1 not trusted: .+\n";
    // Each row gives the options and variables added to a plain "ping". Exit code 2 stands for
    // settings that make no sense by themselves, 3 for a connection or certificate that failed.
    // Where both a pin and SYNODS_TLS=verify are given, the pin decides, and so no trusted
    // certificate is needed.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> vars;
        int exit_code;
        std::string err;  // a regular expression; "" for a login that worked
    } cases[] = {
        {"the right pin", {"--pin", pin}, {}, 0, ""},
        {"a pin in lower case without colons", {"--pin", bare_pin}, {}, 0, ""},
        {"a wrong pin", {"--pin", wrong_pin()}, {}, 3, mismatch},
        {"a pin that is no fingerprint",
         {"--pin", "AB:CD"},
         {},
         2,
         "synods: --pin: Invalid certificate fingerprint \\(expected 64 hex digits\\)\n.*\n"},
        {"verified, the certificate trusted", {"--https"}, {trusted()}, 0, ""},
        {"verified, the certificate not trusted", {"--https"}, {}, 3, untrusted},
        {"SYNODS_TLS=verify, trusted", {}, {"SYNODS_TLS=verify", trusted()}, 0, ""},
        {"SYNODS_TLS=verify, not trusted", {}, {"SYNODS_TLS=verify"}, 3, untrusted},
        {"SYNODS_TLS=pin and SYNODS_PIN", {}, {"SYNODS_TLS=pin", "SYNODS_PIN=" + pin}, 0, ""},
        {"SYNODS_PIN alone pins", {}, {"SYNODS_PIN=" + wrong_pin()}, 3, mismatch},
        {"a pin pins whatever SYNODS_TLS says", {"--pin", pin}, {"SYNODS_TLS=verify"}, 0, ""},
        {"SYNODS_TLS=pin without a pin",
         {},
         {"SYNODS_TLS=pin"},
         2,
         "synods: SYNODS_TLS=pin needs the fingerprint: --pin or SYNODS_PIN\n.*\n"},
        {"SYNODS_TLS of another word",
         {},
         {"SYNODS_TLS=yes"},
         2,
         "synods: SYNODS_TLS must be verify or pin, not \"yes\"\n.*\n"},
        {"plain HTTP to the HTTPS port", {}, {}, 3, "synods: .+\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("ping");
        std::vector<std::string> vars = env();
        // The row's variables are added to the usual ones, so host, port and account are the same
        // in every case and only the certificate check differs.
        vars.insert(vars.end(), c.vars.begin(), c.vars.end());
        const Outcome o = synods(args, vars);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.what << ": " << o.err;
        if (c.exit_code == 0) {
            EXPECT_EQ(o.out, accepted()) << c.what;
            EXPECT_EQ(o.err, "") << c.what;
        } else {
            EXPECT_EQ(o.out, "") << c.what;
            // The whole text has to match, and a dot does not match a newline, so each pattern
            // also fixes the number of lines: two for the wrong settings, one for the failed
            // connections.
            EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << c.what << ": " << o.err;
        }
    }
}

TEST_F(CliTls, ProfilesCarryThePinOrHttps) {
    // The tool looks for synods/config below XDG_CONFIG_HOME, so the directory is made before the
    // file is put there.
    std::filesystem::create_directories(dir_ + "/synods");
    // The keys above the first section hold for all three profiles; each section adds just its way
    // of checking the certificate.
    file("synods/config",
         "host = 127.0.0.1\nuser = \"admin\"\nport = " + std::to_string(sim_->port()) +
             "\n[pinned]\npin = \"" + sim_->fingerprint() +
             "\"\n[verified]\nhttps = true\n[wrong]\npin = \"" + wrong_pin() + "\"\n");
    // Host, port and user are left out, so they have to come from the file. The trusted
    // certificate is there for the "verified" profile, but every run gets it: "wrong" is refused
    // although the certificate itself would pass.
    const std::vector<std::string> vars = {"XDG_CONFIG_HOME=" + dir_,
                                           std::string("SYNODS_PASSWORD=") + kPassword, trusted()};
    const Outcome added =
        synods({"--profile", "pinned", "add", "https://example.com/over-tls.iso"}, vars);
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(added.out, "Added https://example.com/over-tls.iso as dbid_1\n");
    // Sees the task added through the other profile, as both lead to the same simulator.
    const Outcome listed = synods({"--profile", "verified", "list", "--ids"}, vars);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "dbid_1\n");
    const Outcome refused = synods({"--profile", "wrong", "list"}, vars);
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_NE(refused.err.find("Certificate fingerprint mismatch"), std::string::npos)
        << refused.err;
}

TEST_F(CliTls, CertPrintsTheFingerprintAndThePinToUse) {
    const std::string pin = sim_->fingerprint();
    // No account is needed to look at a certificate.
    const std::vector<std::string> vars = {"SYNODS_HOST=127.0.0.1",
                                           "SYNODS_PORT=" + std::to_string(sim_->port())};
    const Outcome shown = synods({"cert"}, vars);
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    // Four lines in all: the heading, the fingerprint, one line of free text and the option ready
    // to copy.
    EXPECT_TRUE(std::regex_match(
        shown.out, std::regex("SHA-256 fingerprint of the certificate of " + where() + ":\n" + pin +
                              "\n[^\n]+\n--pin " + pin + "\n")))
        << shown.out;

    // The line it prints is what logs in.
    const std::string last_line = shown.out.substr(shown.out.rfind('\n', shown.out.size() - 2) + 1);
    // Splits "--pin AB:..." at the space. The second part is cut to the length of a fingerprint,
    // which drops the final newline.
    const std::string pin_option = last_line.substr(0, last_line.find(' '));
    const std::string printed_pin = last_line.substr(pin_option.size() + 1, pin.size());
    // Runs in the usual environment, which has the account that "cert" did without.
    EXPECT_EQ(synods({pin_option, printed_pin, "ping"}).out, accepted());

    const Outcome json = synods({"--json", "cert"}, vars);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(sim_->port()) +
                            ",\"fingerprint\":\"" + pin + "\"}\n");
}

TEST_F(Cli, CertOfAServerWithoutHttpsFails) {
    // The simulator of the plain fixture speaks HTTP only, so the TLS handshake cannot succeed.
    // That counts as a failed connection, with exit code 3.
    const Outcome o =
        synods({"cert"}, {"SYNODS_HOST=127.0.0.1", "SYNODS_PORT=" + std::to_string(sim_->port())});
    EXPECT_EQ(o.exit_code, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(std::regex_match(o.err, std::regex("synods: .*TLS handshake with 127\\.0\\.0\\.1:" +
                                                   std::to_string(sim_->port()) + " failed.*\n")))
        << o.err;
}

// An account with 2-step verification.
class CliOtp : public Cli {
  protected:
    // Unlike the TLS options, these need no path inside dir_, so they can go straight to the base
    // constructor.
    CliOtp() : Cli("1000000", {"--otp", kCode}) {}

    // The usual variables plus a configuration directory inside the test's own, so that remembered
    // devices last from run to run within one test. devices() is the file the tool keeps there.
    std::vector<std::string> with_config() const {
        std::vector<std::string> vars = env();
        vars.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
        return vars;
    }
    std::string devices() const { return dir_ + "/config/synods/devices"; }
};

TEST_F(CliOtp, TheCodeFromTheCommandLine) {
    // A missing code and a wrong one both end with 1 but carry different NAS codes, 403 and 404.
    // The option is accepted before and after the command.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;  // a regular expression
    } cases[] = {
        // Standard input is no terminal here, so nobody is asked.
        {{"ping"},
         1,
         "synods: Login failed \\(code 403: 2-step verification code required\\); give it "
         "with --otp CODE\n"},
        {{"--otp", "135790", "ping"},
         1,
         "synods: Login failed \\(code 404: Failed to authenticate 2-step verification code\\)\n"},
        {{"--otp", kCode, "ping"}, 0, ""},
        {{"ping", "--otp", kCode}, 0, ""},
    };
    for (const auto& c : cases) {
        const Outcome o = synods(c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args[0] << ": " << o.err;
        EXPECT_EQ(o.out, c.exit_code == 0 ? accepted() : "") << c.args[0];
        // An empty pattern matches only empty text, so the rows that log in also check that
        // nothing was written to standard error.
        EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << c.args[0] << ": " << o.err;
    }
}

TEST_F(CliOtp, ARememberedDeviceLogsInWithoutACode) {
    const auto vars = with_config();
    const Outcome first = synods({"--otp", kCode, "--remember-device", "ping"}, vars);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // One line for each device: host, port, account and the id from the NAS, separated by tabs. It
    // is kept for comparison with later states of the file.
    const std::string kept = read_text(devices());
    const std::string port = std::to_string(sim_->port());
    EXPECT_TRUE(
        std::regex_match(kept, std::regex("127\\.0\\.0\\.1\t" + port + "\tadmin\t[^\t\n]+\n")))
        << kept;
    struct stat info {};
    ASSERT_EQ(stat(devices().c_str(), &info), 0);
    // Only the owner may read or write the file, since an id in it stands in for the code. The
    // mask drops the bits that tell the file type.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // No code this time: the stored id is what gets it in.
    const Outcome again = synods({"--remember-device", "ping"}, vars);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, accepted());
    const Outcome unread = synods({"ping"}, vars);
    EXPECT_EQ(unread.exit_code, 1) << "without --remember-device the file is not read";
    EXPECT_EQ(read_text(devices()), kept) << "a login by the kept device keeps its line";

    // A new code replaces this host's line and leaves the others alone.
    const std::string other = "192.0.2.7\t5000\tadmin\tanother-device\n";
    // Adds a line for another host. The temporary stream is closed at the end of the statement, so
    // the next run finds the line in the file.
    std::ofstream(devices(), std::ios::app) << other;
    ASSERT_EQ(synods({"--otp", kCode, "--remember-device", "ping"}, vars).exit_code, 0);
    const std::string both = read_text(devices());
    // Two lines and not three: the new id took the place of the old one instead of being added
    // below it.
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2) << both;
    EXPECT_NE(both.find(other), std::string::npos) << both;
    EXPECT_EQ(both.find(kept), std::string::npos) << "the NAS handed out a new id: " << both;
    // The id written last has to work too, not just differ from the first.
    EXPECT_EQ(synods({"--remember-device", "ping"}, vars).exit_code, 0);

    // A device the NAS does not trust (any more) needs the code again.
    std::ofstream(devices(), std::ios::trunc) << "127.0.0.1\t" + port + "\tadmin\tforgotten\n";
    // The line fits this host, port and account, but the NAS does not know the id, so the login
    // ends up where it would without any device.
    const Outcome untrusted = synods({"--remember-device", "ping"}, vars);
    EXPECT_EQ(untrusted.exit_code, 1);
    EXPECT_NE(untrusted.err.find("code 403"), std::string::npos) << untrusted.err;
    // A line of the older form, without a port, is kept but not used.
    std::ofstream(devices(), std::ios::trunc)
        << "127.0.0.1\tadmin\t" + kept.substr(kept.rfind('\t') + 1);
    // The id is one the NAS handed out, taken from behind the last tab of the first line. With
    // three fields instead of four, the line does not say which port it belongs to.
    EXPECT_EQ(synods({"--remember-device", "ping"}, vars).exit_code, 1);
}

// Two NASes behind one address on two ports: a device id kept for each.
TEST_F(CliOtp, DevicesAreKeptPerHostPortAndAccount) {
    std::string problem;
    // Same password and code as the first simulator, so that only the port tells the two apart.
    auto second = support::SimProcess::launch(SYNODS_SIM, {"--seed", "8", "--otp", kCode},
                                              kPassword, &problem);
    ASSERT_TRUE(second) << problem;
    std::vector<std::string> at_second = with_config();
    for (auto& var : at_second) {
        // Looking for the name at position 0 only is a test for a prefix. The entry is replaced,
        // not added, so the list never holds two ports.
        if (var.rfind("SYNODS_PORT=", 0) == 0)
            var = "SYNODS_PORT=" + std::to_string(second->port());
    }
    // The second login must not overwrite the first one's line, which it would if devices were
    // kept by host and account alone.
    for (const auto& vars : {with_config(), at_second}) {
        const Outcome o = synods({"--otp", kCode, "--remember-device", "ping"}, vars);
        EXPECT_EQ(o.exit_code, 0) << o.err;
    }
    const std::string kept = read_text(devices());
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 2) << kept;
    for (int port : {sim_->port(), second->port()}) {
        EXPECT_NE(kept.find("127.0.0.1\t" + std::to_string(port) + "\tadmin\t"), std::string::npos)
            << kept;
    }
    // Each run has to pick the line of its own port, as no code is given to fall back on.
    for (const auto& vars : {with_config(), at_second}) {
        const Outcome o = synods({"--remember-device", "ping"}, vars);
        EXPECT_EQ(o.exit_code, 0) << o.err;
    }
}

}  // namespace
