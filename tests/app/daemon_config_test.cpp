/*
 * Writes small configuration files into a temporary folder, loads them together with a made-up
 * command line, and compares what DaemonConfig then holds or prints with exact texts. CommandLine
 * turns words into the FrontOptions that DaemonConfig::Load starts from; the fixture's Load writes
 * the file, names it with --config and returns the merged result. The tests then look at the
 * options, at setBy (which place set a key), at the problems found, or at the output of Print,
 * Check and Template. Since messages are compared word for word, rewording one in the daemon means
 * changing it here too.
 */
#include "app/daemon_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "app/config_keys.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

// Parses `args` as the daemon's own command line. A refused line fails the test but still returns
// default options, so the caller can go on to its other expectations.
FrontOptions CommandLine(std::vector<std::string> args) {
    // The program name goes in before the pointers are taken: inserting moves the strings, and
    // pointers collected earlier would no longer hold.
    args.insert(args.begin(), "korvel-monitord");
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // Parse gets the array in the form main does, ended by a null pointer that args.size() leaves
    // out of the count.
    argv.push_back(nullptr);
    Expected<FrontOptions> parsed =
        FrontOptions::Parse(static_cast<int>(args.size()), argv.data(),
                            {.headless = true, .network = true, .config = true});
    // The streamed text is evaluated when the expectation fails, so Error() is not called on a
    // successful parse.
    EXPECT_TRUE(parsed) << parsed.Error().Describe();
    return parsed ? *parsed : FrontOptions{};
}

class DaemonConfigTest : public testing::Test {
protected:
    // Loads `text` as the file, with `args` on the command line.
    DaemonConfig Load(const std::string& text, std::vector<std::string> args = {}) {
        // The unnamed stream closes at the end of this statement, so the text is on file before
        // the mode is set and the file is read. Truncating lets one test call Load repeatedly. The
        // explicit 0644 keeps the umask out of it: a file left writable by its group would be
        // refused whole.
        std::ofstream(m_file, std::ios::binary | std::ios::trunc) << text;
        ::chmod(m_file.c_str(), 0644);
        args.insert(args.begin(), {"--config", m_file.string()});
        return DaemonConfig::Load(CommandLine(std::move(args)));
    }
    // The start of a problem found at a line of the file; lines count from 1.
    std::string At(int line) const { return m_file.string() + ":" + std::to_string(line) + ": "; }

    test::TempDir m_dir;
    // Must stay below m_dir: members are initialised in the order they are declared, and this path
    // is built from m_dir's.
    std::filesystem::path m_file = m_dir.Path() / "korvel-monitord.conf";
};

// Every key, in the file's forms: comments, blanks, lists, yes/no, an empty path.
TEST_F(DaemonConfigTest, EveryKeyIsReadWithTheLineThatSetIt) {
    const DaemonConfig config = Load(
        "# the administrator's\n"
        "\n"
        "port-dir = /srv/ports\n"
        "  nut-listen =  127.0.0.1 [::1]:3494  # loopback only\n"
        "nut-users = /etc/korvel-monitor/nut.users\n"
        "host-sync=20\n"
        "on-battery-minutes = 10\n"
        "runtime-minutes = 0\n"
        "wall = no\n"
        "http-listen = 0.0.0.0:9751\n"
        "http-hosts = ups.example.org\n"
        "on-event = /usr/local/sbin/korvel#event\n"
        "on-event-timeout = 5\n"
        "on-event-delay = 3\n"
        "history-days = 30\n"
        "history-max-mb = 64\r\n"
        "wake-minutes = 120\n");
    EXPECT_EQ(config.Problems(), std::vector<std::string>{});
    const FrontOptions& o = config.Options();
    EXPECT_EQ(o.portDir, "/srv/ports");
    EXPECT_EQ(o.nutListen, (std::vector<std::string>{"127.0.0.1", "[::1]:3494"}));
    EXPECT_EQ(o.nutUsers, "/etc/korvel-monitor/nut.users");
    EXPECT_EQ(o.hostSyncSeconds, 20);
    EXPECT_EQ(o.onBatteryMinutes, 10);
    EXPECT_EQ(o.runtimeMinutes, 0);
    EXPECT_EQ(o.wakeMinutes, 120);
    // The option has the opposite sense of the key: "wall = no" turns noWall on.
    EXPECT_TRUE(o.noWall);
    EXPECT_EQ(o.httpListen, std::vector<std::string>{"0.0.0.0:9751"});
    EXPECT_EQ(o.httpHosts, std::vector<std::string>{"ups.example.org"});
    EXPECT_EQ(o.onEvent, "/usr/local/sbin/korvel#event") << "a '#' within a word is no comment";
    EXPECT_EQ(o.onEventTimeoutSeconds, 5);
    EXPECT_EQ(o.onEventDelaySeconds, 3);
    EXPECT_EQ(o.historyDays, 30);
    EXPECT_EQ(o.historyMaxMb, 64);
    EXPECT_EQ(o.setBy.at("wall"), "in " + m_file.string() + ":9");
    EXPECT_EQ(o.setBy.at("http-hosts"), "in " + m_file.string() + ":11");
    EXPECT_EQ(o.setBy.at("on-battery-minutes"), "in " + m_file.string() + ":7");
    // The text above sets 15 keys. A key added to kConfigKeys makes this fail until the text sets
    // it as well.
    EXPECT_EQ(o.setBy.size(), kConfigKeys.size());
}

TEST_F(DaemonConfigTest, EachBadLineIsSaidWithItsPlaceAndTheRestApplies) {
    struct Case {
        std::string text;
        std::string problem;  // after "FILE:LINE: "
        int line;
    };
    // Every text ends in a newline, so the good line added in the loop stays a line of its own. In
    // the last case "on-event = /" is 12 characters, and with kMaxLine letters after it the line
    // is over the limit by those 12.
    const std::vector<Case> cases{
        {"history-days = 4000\n", "history-days takes days from 0 to 3650, not \"4000\"", 1},
        {"host-sync = soon\n", "host-sync takes seconds from 0 to 3600, not \"soon\"", 1},
        {"on-battery-minutes = -1\n",
         "on-battery-minutes takes minutes from 0 (off) to 1440, not \"-1\"", 1},
        {"history-days =\n", "history-days takes days from 0 to 3650, not \"\"", 1},
        {"wall = sometimes\n", "wall takes yes or no, not \"sometimes\"", 1},
        {"nut-listen = a\n\nnut-listen = b\n", "nut-listen is set again (first at line 1)", 3},
        {"simulate = yes\n", "unknown key \"simulate\"", 1},
        {"# fine\nhistory days = 3\n", "unknown key \"history days\"", 2},
        {"history-days\n", "expected key = value, not \"history-days\"", 1},
        {"= 3\n", "a value without a key", 1},
        {"on-event = /bin/\xff\n", "not UTF-8 text", 1},
        {"on-event = /bin/\xc0\xaf\n", "not UTF-8 text", 1},  // an overlong '/'
        {"on-event = /bin/a\x1b[2J\n", "holds a control character", 1},
        {"on-event = /" + std::string(ConfigFile::kMaxLine, 'a') + "\n",
         "longer than 4096 characters", 1},
    };
    for (const Case& c : cases) {
        // The good line comes after the bad one, which shows that reading goes on past a fault.
        const DaemonConfig config = Load(c.text + "on-event-timeout = 7\n");
        // Comparing the whole list also proves that one fault gives one problem. The failure text
        // is cut to 40 characters because of the overlong case.
        EXPECT_EQ(config.Problems(), std::vector<std::string>{At(c.line) + c.problem})
            << c.text.substr(0, 40);
        EXPECT_EQ(config.Options().onEventTimeoutSeconds, 7) << "the other lines apply";
    }
}

TEST_F(DaemonConfigTest, EmptyAndCommentOnlyFilesGiveTheDefaults) {
    for (const std::string text : {"", "\n\n", "# nothing\n   # set\n", "\xef\xbb\xbf"}) {
        const DaemonConfig config = Load(text);
        // rfind from position 0 can match at the start alone, so this asks whether the text begins
        // with the mark's first byte.
        if (text.rfind("\xef", 0) == 0) {
            // A byte-order mark is no key: said, not taken for one.
            EXPECT_EQ(config.Problems().size(), 1u);
            continue;
        }
        EXPECT_EQ(config.Problems(), std::vector<std::string>{}) << text;
        // Load passes --config on the command line, yet setBy stays empty: naming the file is not
        // itself recorded as a setting.
        EXPECT_TRUE(config.Options().setBy.empty());
        EXPECT_EQ(config.Options().historyDays, 365);
    }
}

// The command line wins, and a key it gives is the command line's in what is said of it.
TEST_F(DaemonConfigTest, TheCommandLineWinsOverTheFile) {
    const DaemonConfig config = Load("history-days = 30\nnut-listen = 127.0.0.1\nwall = no\n",
                                     {"--history-days", "7", "--nut-listen", "[::1]"});
    EXPECT_EQ(config.Options().historyDays, 7);
    // A list from the command line replaces the file's list; the two are not joined.
    EXPECT_EQ(config.Options().nutListen, std::vector<std::string>{"[::1]"});
    EXPECT_TRUE(config.Options().noWall);
    EXPECT_EQ(config.Options().setBy.at("history-days"), "on the command line");
    EXPECT_EQ(config.Options().setBy.at("wall"), "in " + m_file.string() + ":3");
    // Nothing has been written to this state folder, so the values checked below come from the
    // command line and the file.
    const std::string printed = config.Print(SettingsStore(m_dir.Path() / "state"));
    // Print gives the place without the leading word setBy has: "on the command line" becomes "the
    // command line", and "in FILE:3" becomes "FILE:3".
    EXPECT_NE(printed.find("history-days = 7  # the command line\n"), std::string::npos);
    EXPECT_NE(printed.find("wall = no  # " + m_file.string() + ":3\n"), std::string::npos);
}

// What users chose shows where the administrator set nothing.
TEST_F(DaemonConfigTest, PrintShowsTheStateFoldersValueWhereTheFileIsSilent) {
    SettingsStore state(m_dir.Path() / "state");
    state.Write("RuntimeMinutes", 4);
    // Set in both places with different values, so the 10 printed below shows that the file goes
    // before the state folder. RuntimeMinutes is in the state folder alone, and host-sync in
    // neither, which leaves its default.
    state.Write("OnBatteryMinutes", 9);
    const DaemonConfig config = Load("on-battery-minutes = 10\n");
    const std::string printed = config.Print(state);
    EXPECT_NE(printed.find("on-battery-minutes = 10  # " + m_file.string() + ":1\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(
        printed.find("runtime-minutes = 4  # state folder (" + state.FilePath().string() + ")\n"),
        std::string::npos)
        << printed;
    EXPECT_NE(printed.find("host-sync = 15  # default\n"), std::string::npos);
}

TEST_F(DaemonConfigTest, AFileThatCannotBeTrustedOrReadIsRefusedWhole) {
    // Loads the file as it stands. The fixture's Load won't do here, as it would rewrite the text
    // and set the mode back to 0644. The expected problem has no line number, and the empty setBy
    // shows that the valid history-days line was not applied.
    const auto refused = [&](const std::string& why) {
        const DaemonConfig config = DaemonConfig::Load(CommandLine({"--config", m_file.string()}));
        EXPECT_EQ(config.Problems(), std::vector<std::string>{m_file.string() + ": " + why});
        EXPECT_TRUE(config.Options().setBy.empty()) << why;
    };
    std::ofstream(m_file) << "history-days = 3\n";
    ASSERT_EQ(::chmod(m_file.c_str(), 0666), 0);
    refused("other users can change it (writable by every user)");
    ASSERT_EQ(::chmod(m_file.c_str(), 0620), 0);
    refused("other users can change it (writable by its group)");
    // Back to an accepted mode, so that the load through the link below succeeds.
    ASSERT_EQ(::chmod(m_file.c_str(), 0644), 0);
    // A link is followed: what counts is the file it names.
    const auto link = m_dir.Path() / "link.conf";
    std::filesystem::create_symlink(m_file, link);
    EXPECT_EQ(DaemonConfig::Load(CommandLine({"--config", link.string()})).Options().historyDays,
              3);
    std::filesystem::remove(m_file);
    refused("no such file");
    std::filesystem::create_directory(m_file);
    refused("not a regular file");
    std::filesystem::remove(m_file);
    // The last refusal depends on who runs the test: giving a file to another user takes root's
    // rights, while root can read a file whatever its mode, so "Permission denied" needs an
    // ordinary user.
    if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        std::ofstream(m_file) << "history-days = 3\n";
        ASSERT_EQ(::chown(m_file.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
        refused("other users can change it (owned by another user)");
    } else {
        std::ofstream(m_file) << "history-days = 3\n";
        // Write permission for the owner alone passes the checks on who can change the file, so
        // the refusal comes from reading it.
        ASSERT_EQ(::chmod(m_file.c_str(), 0200), 0);
        refused("cannot be read: Permission denied");
    }
}

TEST_F(DaemonConfigTest, TheDefaultFileMayBeMissing) {
    ::setenv("KORVEL_CONFIG", (m_dir.Path() / "none.conf").c_str(), 1);
    // Without --config the path comes from KORVEL_CONFIG. A missing file is no problem here,
    // unlike one named by --config, and File() still gives the path that was looked for. The
    // variable is unset afterwards so that later tests don't see it.
    const DaemonConfig config = DaemonConfig::Load(CommandLine({}));
    ::unsetenv("KORVEL_CONFIG");
    EXPECT_EQ(config.Problems(), std::vector<std::string>{});
    EXPECT_EQ(config.File(), m_dir.Path() / "none.conf");
}

// The check looks into the files the settings name, as the daemon will use them.
TEST_F(DaemonConfigTest, CheckLooksAtTheAddressesAndTheFilesNamed) {
    const auto users = m_dir.Path() / "nut.users";
    std::ofstream(users) << "[u]\npassword = p\nupsmon secondary\n";
    ASSERT_EQ(::chmod(users.c_str(), 0644), 0);
    const DaemonConfig config = Load(
        "nut-listen = 127.0.0.1:70000\nnut-users = " + users.string() + "\non-event = hook.sh\n",
        {"--http-listen", "[::1"});
    // The order counts too: the command line's http-listen is expected between the file's
    // nut-listen and nut-users, not after the file's problems. Here 70000 is above the highest
    // port, 65535, and "[::1" lacks its closing bracket.
    EXPECT_EQ(config.Check(),
              (std::vector<std::string>{
                  At(1) + "nut-listen 127.0.0.1:70000: expected ADDRESS[:PORT] or [IPV6]:PORT",
                  "the command line: http-listen [::1: expected ADDRESS[:PORT] or [IPV6]:PORT",
                  At(2) + "nut-users " + users.string() +
                      ": other users can read it, and it holds passwords (chmod 600, or 640 "
                      "with the group root or the service's own)",
                  At(3) + "on-event hook.sh: not an absolute path"}));
}

// The installed file is the template: every key, commented out, with its default; read as
// it is, it sets nothing.
TEST_F(DaemonConfigTest, TheInstalledFileListsEveryKeyAndSetsNothing) {
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/packaging/korvel-monitord.conf");
    std::stringstream installed;
    installed << in.rdbuf();
    EXPECT_EQ(installed.str(), DaemonConfig::Template())
        << "packaging/korvel-monitord.conf is DaemonConfig::Template()'s text";
    for (const ConfigKey& key : kConfigKeys) {
        // The name must follow the '#' directly at the start of a line, the form that the
        // uncommenting below relies on.
        EXPECT_NE(installed.str().find("\n#" + std::string(key.name) + " ="), std::string::npos)
            << key.name;
    }
    const DaemonConfig config = Load(installed.str());
    EXPECT_EQ(config.Problems(), std::vector<std::string>{});
    EXPECT_TRUE(config.Options().setBy.empty());
    // Uncommented, each line is a valid setting of its default.
    std::string uncommented;
    std::istringstream lines(installed.str());
    for (std::string line; std::getline(lines, line);) {
        // "#key = value" is a setting and loses its '#'; "# words" is prose and stays a comment.
        // The size check keeps line[1] in range for a lone "#".
        const bool setting = line.size() > 1 && line[0] == '#' && line[1] != ' ';
        uncommented += (setting ? line.substr(1) : line) + "\n";
    }
    EXPECT_EQ(Load(uncommented).Problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvel
