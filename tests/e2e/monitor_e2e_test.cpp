// korvel-monitord as a server runs it, against korvel-sim on a pseudo-terminal
// found through a port directory. Real time: a poll cycle takes about 5 s.

#include <gtest/gtest.h>

#include <ctime>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "history/history_store.h"
#include "platform/settings_store.h"
#include "platform/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/line_client.h"
#include "tests/support/sim_on_port_one.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

// Starts the installed programs as child processes beside a simulated module and judges them from
// outside: by stdout lines, stderr, exit status, the history on disk and the answers on their
// ports. In the fixture tests the simulator comes up first, then the test starts the daemon with
// paths from one temporary folder, and from there sends control commands to the simulator and
// waits for the log line each should cause. The waits use up the daemon's output in order, so a
// later wait sees only lines printed after the last match, while m_seen keeps what was read for
// searches backwards. Derived fixtures add a hook script, a NUT users file or a seeded history
// before the daemon starts. The value below is the unit for the log waits: a poll of about 5 s and
// a second to spare.
constexpr int kCycleMs = 6000;

class HeadlessMonitor : public testing::Test {
protected:
    // Of the folders, only the runtime one is made here; a test that wants something in the state
    // folder before the start makes that itself. A failed assertion here keeps the test body from
    // running, so no test waits on a simulator that never came up.
    void SetUp() override {
        std::filesystem::create_directories(m_runtime);
        m_sim.emplace(KORVEL_SIM_BIN, m_dir.Path());
        ASSERT_TRUE(m_sim->Started()) << m_sim->Process().Stderr();
    }

    std::vector<std::string> Env() const {
        return {"KORVEL_STATE_DIR=" + m_state.string(), "XDG_RUNTIME_DIR=" + m_runtime.string(),
                "KORVEL_CONFIG=" + m_config.string()};
    }

    // The reply "ok" says that the simulator took the command, not that the daemon has noticed.
    // The daemon learns of the change when it next polls, so a test follows a command with a wait
    // on the log.
    std::string Control(const std::string& line) { return test::SendControlLine(m_control, line); }

    // korvel-monitord as the tests run it: against the simulator's port, never powering off.
    std::vector<std::string> Daemon(std::vector<std::string> extra = {}) const {
        // The dry run stands in the fixed part of the arguments, so a test cannot forget it: a
        // decided power-off then shows as the line "dry run: power-off requested", which tests
        // wait for, and the machine running them stays up.
        std::vector<std::string> argv{KORVEL_MONITORD_BIN, "--dry-run-poweroff", "--port-dir",
                                      m_ports.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // Reads the monitor's lines until one contains `text`; all lines read are kept.
    bool WaitFor(test::ChildProcess& monitor, const std::string& text, int timeoutMs) {
        // After a success the matching line is the last in m_seen, and callers use m_seen.back()
        // for that. A line skipped by one wait can no longer satisfy a later one; look for it in
        // Seen() instead. After a timeout the lines read so far are there for the failure message.
        return monitor.WaitForLine(text, timeoutMs, &m_seen);
    }

    // One string with the lines in the order they were read, so comparing two find() positions
    // compares the times at which the lines were printed.
    std::string Seen() const {
        std::string all;
        for (const auto& line : m_seen) {
            all += line + "\n";
        }
        return all;
    }

    test::TempDir m_dir;
    std::filesystem::path m_ports = m_dir.Path() / "ports";  // the simulator's folder
    std::filesystem::path m_state = m_dir.Path() / "state";
    std::filesystem::path m_runtime = m_dir.Path() / "run";
    // The daemon's configuration file: none unless a test writes one.
    std::filesystem::path m_config = m_dir.Path() / "korvel-monitord.conf";
    std::filesystem::path m_control = m_dir.Path() / "control";
    std::optional<test::SimOnPortOne> m_sim;
    std::vector<std::string> m_seen;
};

TEST_F(HeadlessMonitor, FollowsTheModuleThroughCutsPullsAndUnplugsToADryRunPowerOff) {
    test::ChildProcess monitor(Daemon(), Env());
    ASSERT_TRUE(monitor.Started());
    ASSERT_TRUE(WaitFor(monitor, "log notice", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    EXPECT_NE(Seen().find("port:   COM 1  is  Connected"), std::string::npos) << Seen();
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", kCycleMs)) << Seen();
    const std::string start = Seen();
    EXPECT_LT(start.find("DC Input On"), start.find("Battery A On"));
    EXPECT_LT(start.find("Battery A On"), start.find("Battery B On"));
    EXPECT_EQ(SettingsStore(m_state).Read("VALUE"), 1) << "the found port is stored";

    ASSERT_EQ(Control("dc off"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "log warning: ", 3 * kCycleMs)) << Seen();
    EXPECT_NE(m_seen.back().find("DC Input Off"), std::string::npos) << Seen();

    ASSERT_EQ(Control("pack B out"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "Battery B Off", 3 * kCycleMs)) << Seen();

    ASSERT_EQ(Control("dc on"), "ok");
    ASSERT_EQ(Control("unplug"), "ok");
    // The device goes: within a cycle the tray says the module is not answering, and the
    // log says nothing of packs the module did not report.
    EXPECT_TRUE(
        WaitFor(monitor, "Korvel module not answering: DC input and packs unknown", 2 * kCycleMs))
        << Seen();
    ASSERT_EQ(Control("plug"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "is  Connected", 3 * kCycleMs)) << Seen();
    EXPECT_TRUE(WaitFor(monitor, "tray: icon", 2 * kCycleMs)) << Seen();
    EXPECT_EQ(Seen().find("Battery A Off"), std::string::npos) << Seen();

    ASSERT_EQ(Control("shutdown request"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "dry run: power-off requested", 3 * kCycleMs)) << Seen();
    EXPECT_EQ(Seen().find("Network clients"), std::string::npos)
        << "no NUT server is configured: no client is told or waited for";
    EXPECT_EQ(monitor.Wait(10000), 0) << monitor.Stderr();
}

// The wake alarm of a power-off the service decided (a dry run sets none and says what it
// would), and the longer one of a boot the alarm started that finds the cut still on.
TEST_F(HeadlessMonitor, APowerOffSetsTheWakeAlarmAndABootItStartedWaitsLongerNextTime) {
    {
        test::ChildProcess monitor(Daemon(), Env());
        ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
        EXPECT_EQ(Seen().find("Started by the wake alarm"), std::string::npos);
        ASSERT_EQ(Control("shutdown request"), "ok");
        EXPECT_TRUE(WaitFor(monitor, "the wake alarm would start the machine at", 3 * kCycleMs))
            << Seen();
        EXPECT_NE(m_seen.back().find("(in 30 min); nothing was set"), std::string::npos)
            << m_seen.back();
        EXPECT_TRUE(WaitFor(monitor, "dry run: power-off requested", kCycleMs)) << Seen();
        EXPECT_EQ(monitor.Wait(10000), 0) << monitor.Stderr();
    }
    long long armedFor = 0;
    int step = -1;
    std::ifstream(m_state / "wake-alarm") >> armedFor >> step;
    EXPECT_GT(armedFor, std::time(nullptr) + 29 * 60);
    EXPECT_EQ(step, 0);

    // As the boot the second alarm of a cut started would find it: set for this boot.
    timespec booted{};
    ::clock_gettime(CLOCK_BOOTTIME, &booted);
    std::ofstream(m_state / "wake-alarm") << std::time(nullptr) - booted.tv_sec << " 1\n";
    m_seen.clear();
    ASSERT_EQ(Control("shutdown clear"), "ok");
    // The cut goes on: DC input seen on would start the next cut afresh.
    ASSERT_EQ(Control("dc off"), "ok");
    test::ChildProcess woken(Daemon(), Env());
    ASSERT_TRUE(WaitFor(woken, "Started by the wake alarm of the last power-off", 3 * kCycleMs))
        << Seen() << woken.Stderr();
    ASSERT_TRUE(WaitFor(woken, "is  Connected", 3 * kCycleMs)) << Seen();
    ASSERT_EQ(Control("shutdown request"), "ok");
    EXPECT_TRUE(WaitFor(woken, "the wake alarm would start the machine at", 3 * kCycleMs))
        << Seen();
    EXPECT_NE(m_seen.back().find("(in 120 min)"), std::string::npos) << m_seen.back();
    EXPECT_EQ(woken.Wait(10000), 0) << woken.Stderr();
}

TEST_F(HeadlessMonitor, DamagedSettingsFileIsNamedAndLeftAloneWhileMonitoringGoesOn) {
    // A folder in the file's place cannot be read as a file even by root, whom a mere lack of
    // permissions would not stop.
    std::filesystem::create_directories(m_state / "settings");
    test::ChildProcess monitor(Daemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    // Stderr is compared only after the daemon has ended, when the whole of it has been written.
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0);
    EXPECT_NE(monitor.Stderr().find("settings " + (m_state / "settings").string() +
                                    ": not a regular file; the defaults apply"),
              std::string::npos)
        << monitor.Stderr();
    // The daemon must not put a file of its own in place of what it could not read.
    EXPECT_TRUE(std::filesystem::is_directory(m_state / "settings"));
}

// A second daemon fails, saying who runs (under its own name, which the journal shows), so
// that systemd never takes a hand-started one for its service; one with another runtime folder but
// the same state folder (a root shell beside the service) is refused as well, before it touches the
// port or history.
TEST_F(HeadlessMonitor, SecondStartSaysWhoRunsAndFails) {
    test::ChildProcess first(Daemon(), Env());
    ASSERT_TRUE(WaitFor(first, "tray:", kCycleMs)) << first.Stderr();
    const std::string owner = "already running as process " + std::to_string(first.Pid()) +
                              " for the state folder " + m_state.string();
    test::ChildProcess second(Daemon(), Env());
    EXPECT_EQ(second.Wait(10000), 1);
    EXPECT_EQ(second.Stderr(), "korvel-monitord: " + owner + "\n");

    std::vector<std::string> env = Env();
    env.push_back("XDG_RUNTIME_DIR=" + (m_dir.Path() / "other-run").string());
    std::filesystem::create_directory(m_dir.Path() / "other-run");
    test::ChildProcess beside(Daemon(), env);
    EXPECT_EQ(beside.Wait(10000), 1);
    EXPECT_EQ(beside.Stderr(), "korvel-monitord: " + owner + "\n");
    EXPECT_TRUE(beside.Stdout().empty()) << beside.Stdout();

    first.Terminate();
    EXPECT_EQ(first.Wait(10000), 0);
}

// A port folder named that is not there is said as it is at the start, not a search later.
TEST_F(HeadlessMonitor, AMissingPortFolderIsSaidAtOnce) {
    const std::string missing = (m_dir.Path() / "no-such-ports").string();
    test::ChildProcess monitor({KORVEL_MONITORD_BIN, "--dry-run-poweroff", "--port-dir", missing},
                               Env());
    ASSERT_TRUE(monitor.Started());
    EXPECT_TRUE(WaitFor(monitor, "the port folder " + missing + " does not exist", 2000))
        << Seen() << monitor.Stderr();
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0);
}

#ifdef KORVEL_MONITOR_BIN
// The tray program keeps its own headless road: --headless, or no display at all.
TEST_F(HeadlessMonitor, TrayProgramRunsHeadlessWhenAskedAndWhenThereIsNoDisplay) {
    test::ChildProcess asked(
        {KORVEL_MONITOR_BIN, "--headless", "--dry-run-poweroff", "--port-dir", m_ports.string()},
        Env());
    EXPECT_TRUE(WaitFor(asked, "tray:", kCycleMs)) << asked.Stderr();
    asked.Terminate();
    EXPECT_EQ(asked.Wait(10000), 0);

    std::vector<std::string> env = Env();
    env.insert(env.end(), {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    test::ChildProcess monitor(
        {KORVEL_MONITOR_BIN, "--dry-run-poweroff", "--port-dir", m_ports.string()}, env);
    EXPECT_TRUE(WaitFor(monitor, "tray:", kCycleMs)) << monitor.Stderr();
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0);
    EXPECT_NE(monitor.Stderr().find("no display found; running headless"), std::string::npos)
        << monitor.Stderr();
}
#endif

// No fixture, so there is neither simulator nor state folder: a wrong command line has to be
// refused before either is needed.
TEST(HeadlessMonitorUsage, BadOptionsGetOneLineAndStatusTwo) {
    std::vector<std::string> programs{KORVEL_MONITORD_BIN};
#ifdef KORVEL_MONITOR_BIN
    programs.push_back(KORVEL_MONITOR_BIN);
#endif
    for (const std::string& program : programs) {
        // An option nobody knows, an argument too many, and an option whose value is missing at
        // the end of the line.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--frobnicate"},
              std::vector<std::string>{"--headless", "extra"},
              std::vector<std::string>{"--headless", "--port-dir"}}) {
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), args.begin(), args.end());
            test::ChildProcess monitor(argv);
            EXPECT_EQ(monitor.Wait(10000), 2) << program;
            // One newline in all: the message ends its line, and no usage text follows it.
            EXPECT_EQ(std::count(monitor.Stderr().begin(), monitor.Stderr().end(), '\n'), 1)
                << monitor.Stderr();
        }
    }
}

TEST(HeadlessMonitorUsage, DaemonHelpAndVersion) {
    test::ChildProcess help({KORVEL_MONITORD_BIN, "--help"});
    EXPECT_EQ(help.Wait(10000), 0);
    // With position 0, rfind can match only at the very start, so this asks whether the text
    // begins so. The prefix tests further down are written the same way.
    EXPECT_EQ(help.Stdout().rfind("Usage: korvel-monitord", 0), 0u) << help.Stdout();
    test::ChildProcess version({KORVEL_MONITORD_BIN, "--version"});
    EXPECT_EQ(version.Wait(10000), 0);
    // The compiler joins the three pieces into one string, which works only while KORVEL_VERSION
    // is a quoted literal.
    EXPECT_EQ(version.Stdout(), "korvel-monitord " KORVEL_VERSION "\n");
}

// The history is read while the monitor writes it, and a crash (SIGKILL) loses nothing
// written before it: the file opens sound, with every line read before the kill.
TEST_F(HeadlessMonitor, HistoryIsReadWhileWrittenAndSurvivesAKill) {
    test::ChildProcess monitor(Daemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    ASSERT_EQ(Control("dc off"), "ok");
    ASSERT_TRUE(WaitFor(monitor, "DC Input Off", 3 * kCycleMs)) << Seen();
    ASSERT_EQ(Control("dc on"), "ok");
    // The word "after" tells the return of DC from the plain "DC Input On" logged at the start.
    ASSERT_TRUE(WaitFor(monitor, "DC Input On after", 3 * kCycleMs)) << Seen();
    // A separate program opens the history in a process of its own while the daemon is still
    // writing it, and its exit status is checked on each call.
    const auto events = [this] {
        test::ChildProcess status({KORVEL_STATUS_BIN, "--events"}, Env());
        EXPECT_EQ(status.Wait(10000), 0) << status.Stderr();
        return status.Stdout();
    };
    std::string before;
    // A line in the log does not mean that the event is on disk yet. The loop reads the history up
    // to 50 times, 100 ms apart, because only what was read back before the kill may be demanded
    // after it.
    for (int i = 0; i < 50 && before.find("DC Input On after") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        before = events();
    }
    ASSERT_NE(before.find("DC Input On after"), std::string::npos) << before;
    EXPECT_LT(before.find("Battery B On"), before.find("DC Input Off")) << "oldest first";

    // SIGKILL cannot be caught, so the daemon gets no chance to finish its writing. The wait makes
    // sure it is gone before the history is read again; its status is not checked, since a killed
    // process does not exit normally.
    monitor.Kill();
    monitor.Wait(10000);
    const std::string after = events();
    // The daemon may have added events between the last read and the kill, so the new text may be
    // longer, but it has to begin with the whole of the old one.
    EXPECT_EQ(after.substr(0, before.size()), before);
    test::ChildProcess check(
        {"/usr/bin/sqlite3", (m_state / "history.db").string(), "PRAGMA integrity_check;"});
    EXPECT_EQ(check.Wait(10000), 0) << check.Stderr();
    // SQLite answers the integrity check with the single row "ok" when it finds nothing wrong and
    // with a list of problems otherwise.
    EXPECT_EQ(check.Stdout(), "ok\n");
    test::ChildProcess csv({KORVEL_STATUS_BIN, "--history", "--since", "1h", "--csv"}, Env());
    EXPECT_EQ(csv.Wait(10000), 0) << csv.Stderr();
    EXPECT_EQ(csv.Stdout().rfind("time,dc_input,a_present,", 0), 0u) << csv.Stdout();
}

// The administrator's event hook: a script in the test's folder that records, one line a
// run, the event, its pack, DC input and whether pack A's capacity was given; its
// shutdown run fails, so that how it ended is a line of the log.
class HookedMonitor : public HeadlessMonitor {
protected:
    // For a DC cut with pack A's capacity known the script appends "dc-off||off|A": event, no
    // pack, DC state, capacity given. Its last line is a test whose result becomes the script's
    // exit status, so it ends with 1 for shutdown and 0 for other events. The stream is a
    // temporary and closes at the end of the statement, so the script is complete before the
    // daemon can run it.
    void SetUp() override {
        HeadlessMonitor::SetUp();
        std::ofstream(m_hook) << "#!/bin/sh\n"
                                 "[ -n \"$KORVEL_CAPACITY_A\" ] && a=A || a=-\n"
                                 "printf '%s|%s|%s|%s\\n' \"$KORVEL_EVENT\" \"$KORVEL_PACK\" "
                                 "\"$KORVEL_DC\" \"$a\" >> \""
                              << m_runs.string() << "\"\n"
                              << "[ \"$KORVEL_EVENT\" != shutdown ]\n";
        // The script must be executable, and writable by its owner alone: the daemon will not
        // start with a hook that others can change.
        ASSERT_EQ(::chmod(m_hook.c_str(), 0700), 0);
    }

    // If the hook never ran, the file does not exist and the result is an empty list, on which the
    // counts in the test then fail.
    std::vector<std::string> Runs() const {
        std::ifstream in(m_runs);
        std::vector<std::string> runs;
        for (std::string line; std::getline(in, line);) {
            runs.push_back(line);
        }
        return runs;
    }

    std::filesystem::path m_hook = m_dir.Path() / "on-event";
    std::filesystem::path m_runs = m_dir.Path() / "runs";
};

// The steps run in this order because later events carry the earlier state: DC is cut first and
// stays off, which is why the events after it show "off".
TEST_F(HookedMonitor, CutPullSilenceAndRequestEachRunTheHookOnceWithTheirVariables) {
    test::ChildProcess monitor(Daemon({"--on-event", m_hook.string()}), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    ASSERT_EQ(Control("dc off"), "ok");
    ASSERT_TRUE(WaitFor(monitor, "DC Input Off", 3 * kCycleMs)) << Seen();
    ASSERT_EQ(Control("pack B out"), "ok");
    ASSERT_TRUE(WaitFor(monitor, "Battery B Off", 3 * kCycleMs)) << Seen();
    ASSERT_EQ(Control("fault silence on"), "ok");
    // The message needs a full minute of silence; the other 15 s cover the polls around it.
    ASSERT_TRUE(WaitFor(monitor, "not answering for a minute", 75000)) << Seen();
    ASSERT_EQ(Control("fault silence off"), "ok");
    ASSERT_TRUE(WaitFor(monitor, "answering again", 3 * kCycleMs)) << Seen();
    ASSERT_EQ(Control("shutdown request"), "ok");
    ASSERT_TRUE(WaitFor(monitor, "dry run: power-off requested", 4 * kCycleMs)) << Seen();
    EXPECT_EQ(monitor.Wait(10000), 0);

    const auto runs = Runs();
    // Read as event, pack, DC and capacity. While the module is silent nothing is known, so
    // module-lost has an empty DC field and "-"; once it answers again both are back. A count of
    // exactly 1 catches a hook run twice as well as one not run.
    for (const char* run : {"dc-off||off|A", "pack-off|B|off|A", "module-lost|||-",
                            "module-back||off|A", "module-request||off|A", "shutdown||off|A"}) {
        EXPECT_EQ(std::count(runs.begin(), runs.end(), run), 1)
            << run << "\n"
            << testing::PrintToString(runs) << "\n"
            << Seen();
    }
    // The shutdown hook has ended before the power-off.
    const std::string seen = Seen();
    // Status 1 comes from the last line of the script. Were the text of the power-off missing, the
    // comparison below would pass on npos, but the wait above has already found it.
    const auto ended = seen.find("Event hook for shutdown ended with status 1");
    ASSERT_NE(ended, std::string::npos) << seen;
    EXPECT_LT(ended, seen.find("dry run: power-off requested"));

    // The history has the same events under the same names, up to the last line.
    test::ChildProcess events({KORVEL_STATUS_BIN, "--events", "--csv"}, Env());
    EXPECT_EQ(events.Wait(10000), 0) << events.Stderr();
    // The rows start at the comma after the time, which cannot be foretold. The empty field in
    // most of them is the pack, filled in only for pack-off.
    for (const char* row : {",dc-off,,warning,DC Input Off", ",pack-off,B,warning,Battery B Off",
                            ",module-lost,,warning,Korvel module not answering",
                            ",module-request,,warning,The module asks for the power-off",
                            ",shutdown,,warning,Powering the computer off"}) {
        EXPECT_NE(events.Stdout().find(row), std::string::npos) << row << "\n" << events.Stdout();
    }
}

// A hook that hangs and ignores SIGTERM: each run is killed at its limit, and the monitor
// goes on polling and logging meanwhile.
TEST_F(HookedMonitor, HangingHookIsKilledAtItsLimitWhileMonitoringGoesOn) {
    // Writing over the script keeps its mode of 0700. An ignored signal stays ignored across exec,
    // so sleep does not react to SIGTERM either, and exec keeps the process number: the process
    // killed at the limit is the sleep itself, and no child is left behind.
    std::ofstream(m_hook) << "#!/bin/sh\ntrap '' TERM\nexec sleep 1000\n";
    test::ChildProcess monitor(Daemon({"--on-event", m_hook.string(), "--on-event-timeout", "1"}),
                               Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    ASSERT_EQ(Control("dc off"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "DC Input Off", 3 * kCycleMs)) << Seen();
    // The daemon has logged the DC cut before this, while the hook for it could still be hanging;
    // the limit of 1 s comes from --on-event-timeout.
    EXPECT_TRUE(WaitFor(monitor, "was stopped at its time limit of 1 s", 3 * kCycleMs)) << Seen();
    ASSERT_EQ(Control("dc on"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "DC Input On", 3 * kCycleMs)) << Seen();
    monitor.Terminate();
    // More time than in the other tests, because a hook for the return of DC may still be running
    // and does not yield to SIGTERM.
    EXPECT_EQ(monitor.Wait(15000), 0);
}

// A hook others may change is refused loudly, and protection goes on without it.
TEST_F(HookedMonitor, HookOthersMayChangeIsRefusedAndMonitoringGoesOn) {
    ASSERT_EQ(::chmod(m_hook.c_str(), 0777), 0);
    test::ChildProcess monitor(Daemon({"--on-event", m_hook.string()}), Env());
    EXPECT_TRUE(WaitFor(monitor,
                        "on-event " + m_hook.string() +
                            ": other users can change it (writable by every user): no event "
                            "runs it",
                        3 * kCycleMs))
        << Seen();
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    ASSERT_EQ(Control("dc off"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "DC Input Off", 3 * kCycleMs)) << Seen();
    EXPECT_TRUE(Runs().empty());
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(15000), 0);
}

// The daemon as an administrator configures it: the file, its checks and SIGHUP.
class ConfiguredMonitor : public HeadlessMonitor {
protected:
    void Configure(const std::string& text) {
        std::ofstream(m_config) << text;
        ASSERT_EQ(::chmod(m_config.c_str(), 0644), 0);
    }

    // Sends SIGHUP and waits for what the reload says.
    bool Reload(test::ChildProcess& monitor, const std::string& said) {
        ::kill(monitor.Pid(), SIGHUP);
        return WaitFor(monitor, said, 5000);
    }

    static bool Answers(int port) { return test::LineClient(port).Connected(); }

    // The web page's /api/status, as sent.
    std::string StatusOnTheWeb() const {
        test::HttpClient client(m_http);
        const auto response = client.Get("/api/status") ? client.Read() : std::nullopt;
        return response ? response->body : "<no answer>";
    }

    int m_nut = test::FreePort();
    int m_http = test::FreePort();
};

TEST_F(ConfiguredMonitor, ReloadAppliesTheFileWhilePollingAndABadOneKeepsTheRunningSettings) {
    const std::string nut = "nut-listen = 127.0.0.1:" + std::to_string(m_nut) + "\n";
    const std::string http = "http-listen = 127.0.0.1:" + std::to_string(m_http) + "\n";
    Configure(nut);
    test::ChildProcess monitor(Daemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    EXPECT_TRUE(Answers(m_nut));
    EXPECT_FALSE(Answers(m_http));

    Configure(http + "on-battery-minutes = 10\n");
    ASSERT_TRUE(Reload(monitor, "Configuration reloaded")) << Seen() << monitor.Stderr();
    EXPECT_FALSE(Answers(m_nut)) << "an address no longer named is closed";
    EXPECT_TRUE(Answers(m_http));

    // Each reason with its line; the running settings stay.
    Configure(nut + "history-days = many\nbogus = 1\n");
    ASSERT_TRUE(Reload(monitor, "Configuration not reloaded: 2 problems")) << Seen();
    const std::string said = Seen();
    EXPECT_NE(said.find(m_config.string() + ":2: history-days takes days from 0 to 3650, not "
                                            "\"many\""),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(m_config.string() + ":3: unknown key \"bogus\""), std::string::npos);
    EXPECT_TRUE(Answers(m_http));
    // The web page (as the bus and korvel-status) says it at the next cycle.
    const std::string shown =
        "\"configuration\":\"not reloaded, the running settings stay: " + m_config.string() +
        ":2: history-days takes days from 0 to 3650, not \\\"many\\\"; " + m_config.string() +
        ":3: unknown key \\\"bogus\\\"\"";
    std::string status;
    for (int i = 0; i < 3 * kCycleMs / 100 && status.find(shown) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = StatusOnTheWeb();
    }
    EXPECT_NE(status.find(shown), std::string::npos) << status;
    EXPECT_FALSE(Answers(m_nut));

    // A hook path typo keeps the running settings too, and the poll goes on. As the unit
    // reloads: the check says the problem and fails, and the daemon says it too.
    Configure(http + "on-event = /usr/local/sbin/no-such-hook\n");
    test::ChildProcess reload(Daemon({"--reload", std::to_string(monitor.Pid())}), Env());
    EXPECT_EQ(reload.Wait(10000), 1);
    EXPECT_EQ(reload.Stderr(), m_config.string() +
                                   ":2: on-event /usr/local/sbin/no-such-hook: No such file or "
                                   "directory\n");
    ASSERT_TRUE(WaitFor(monitor, "Configuration not reloaded: 1 problem", 5000)) << Seen();
    m_seen.clear();
    ASSERT_EQ(Control("dc off"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "DC Input Off", 3 * kCycleMs)) << Seen();
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(15000), 0);
}

// A start with a bad line runs on what the rest of the file gives, and says the line.
TEST_F(ConfiguredMonitor, StartWithABadLineRunsOnTheRestAndSaysIt) {
    Configure("http-listen = 127.0.0.1:" + std::to_string(m_http) + "\nhost-sync = soon\n");
    test::ChildProcess monitor(Daemon(), Env());
    EXPECT_TRUE(WaitFor(monitor,
                        m_config.string() + ":2: host-sync takes seconds from 0 to 3600, not "
                                            "\"soon\"",
                        3 * kCycleMs))
        << Seen();
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    EXPECT_TRUE(Answers(m_http));
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(15000), 0);
}

// --check-config and --print-config, as an administrator runs them before a reload.
TEST_F(ConfiguredMonitor, CheckAndPrintSayEachProblemAndOrigin) {
    const auto run = [&](std::vector<std::string> extra) {
        test::ChildProcess process(Daemon(std::move(extra)), Env());
        const int status = process.Wait(10000);
        return std::tuple{status, process.Stdout(), process.Stderr()};
    };
    Configure("# the server\nnut-listen = 127.0.0.1:3493 [::1\non-event = hook.sh\n");
    const auto [checked, checkOut, checkErr] = run({"--check-config"});
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(checkErr, m_config.string() +
                            ":2: nut-listen [::1: expected ADDRESS[:PORT] or [IPV6]:PORT\n" +
                            m_config.string() + ":3: on-event hook.sh: not an absolute path\n");

    Configure("on-battery-minutes = 10\n");
    const auto [good, goodOut, goodErr] = run({"--check-config"});
    EXPECT_EQ(good, 0) << goodErr;
    const auto [printed, printOut, printErr] = run({"--print-config", "--history-days", "7"});
    EXPECT_EQ(printed, 0) << printErr;
    EXPECT_NE(printOut.find("on-battery-minutes = 10  # " + m_config.string() + ":1\n"),
              std::string::npos)
        << printOut;
    EXPECT_NE(printOut.find("history-days = 7  # the command line\n"), std::string::npos);
    EXPECT_NE(printOut.find("host-sync = 15  # default\n"), std::string::npos);
}

// The monitor as a NUT server, with Debian's own clients.
class NetworkMonitor : public HeadlessMonitor {
protected:
    // The port is picked per test and 0 means that none was found. The users file gets mode 0600
    // because the daemon refuses one that other users can read.
    void SetUp() override {
        HeadlessMonitor::SetUp();
        m_port = test::FreePort();
        ASSERT_NE(m_port, 0);
        std::ofstream(m_users) << "[watcher]\n    password = sec\n    upsmon secondary\n";
        ASSERT_EQ(::chmod(m_users.c_str(), 0600), 0);
    }

    std::vector<std::string> NetworkDaemon(std::vector<std::string> extra = {}) const {
        // The network options go through Daemon(), so the dry run and the simulator's port folder
        // stay in force.
        std::vector<std::string> args{"--nut-listen", "127.0.0.1:" + std::to_string(m_port),
                                      "--nut-users", m_users.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Daemon(args);
    }
    // The form NUT's tools take: the UPS name, then host and port.
    std::string Ups() const { return "korvel@127.0.0.1:" + std::to_string(m_port); }

    // `client` logs in and stays; the module asks for the power-off, and the monitor tells
    // the client to shut down and waits for it.
    void HoldAClientThroughTheShutdownRequest(test::ChildProcess& monitor,
                                              test::LineClient& client) {
        // NUT wants the name and the password before LOGIN, and it is LOGIN that makes the
        // connection count as the "1 logged in" below. The assertions leave only this helper, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE. The client belongs to the caller and has to
        // stay alive there, since closing it would end the wait for it.
        ASSERT_EQ(client.Ask("USERNAME watcher"), "OK");
        ASSERT_EQ(client.Ask("PASSWORD sec"), "OK");
        ASSERT_EQ(client.Ask("LOGIN korvel"), "OK");
        ASSERT_EQ(Control("shutdown request"), "ok");
        ASSERT_TRUE(
            WaitFor(monitor, "Network clients told to shut down (FSD); 1 logged in", 4 * kCycleMs))
            << Seen();
    }

    int m_port = 0;
    std::filesystem::path m_users = m_dir.Path() / "upsd.users";
};

TEST_F(NetworkMonitor, UpscAndPyNutReadTheUpsAndEveryVariable) {
    // Checked before anything is started, so a machine without the tools skips at once.
    if (::access("/usr/bin/upsc", X_OK) != 0) {
        GTEST_SKIP() << "upsc is missing (Debian's nut-client)";
    }
    test::ChildProcess monitor(NetworkDaemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    test::ChildProcess list({"/usr/bin/upsc", "-l", "127.0.0.1:" + std::to_string(m_port)});
    EXPECT_EQ(list.Wait(10000), 0) << list.Stderr();
    EXPECT_EQ(list.Stdout(), "korvel\n");
    test::ChildProcess all({"/usr/bin/upsc", Ups()});
    EXPECT_EQ(all.Wait(10000), 0) << all.Stderr();
    // The texts are searched for, not compared as whole lines: "ups.status: OL" may have more
    // flags after it, and pack B's status is left open.
    for (const char* line :
         {"ups.status: OL", "battery.packs: 2", "device.type: ups", "battery.charge.low: 5",
          "battery.pack.a.type: LION", "battery.pack.b.status: "}) {
        EXPECT_NE(all.Stdout().find(line), std::string::npos) << line << "\n" << all.Stdout();
    }
    // PyNUT, the client library behind Python tools, with the user's name and password.
    if (::access("/usr/lib/python3/dist-packages/PyNUT.py", R_OK) == 0) {
        // PyNUT hands out names and values as bytes, hence the b'' keys and the decoding. Printing
        // the description and one variable gives the two lines compared below.
        const std::string script =
            "import PyNUT\n"
            "c = PyNUT.PyNUTClient(host='127.0.0.1', port=" +
            std::to_string(m_port) +
            ", login='watcher', password='sec')\n"
            "print(c.GetUPSList()[b'korvel'].decode())\n"
            "print(c.GetUPSVars('korvel')[b'battery.packs'].decode())\n";
        test::ChildProcess pynut({"/usr/bin/python3", "-c", script});
        EXPECT_EQ(pynut.Wait(10000), 0) << pynut.Stderr();
        EXPECT_EQ(pynut.Stdout(), "Korvel battery backup module\n2\n");
    }
    ASSERT_EQ(Control("dc off"), "ok");
    ASSERT_TRUE(WaitFor(monitor, "DC Input Off", 3 * kCycleMs)) << Seen();
    // With a variable named, upsc prints its value alone, so the answer is compared exactly. There
    // is no retry: once the log has told of the cut, the network must serve the new status too.
    test::ChildProcess status({"/usr/bin/upsc", Ups(), "ups.status"});
    EXPECT_EQ(status.Wait(10000), 0);
    EXPECT_EQ(status.Stdout(), "OB DISCHRG\n");
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0);
}

// A DC cut with the packs running low: upsmon, a secondary, sees FSD, runs its shutdown
// command and goes, and only then does the monitor power off; idle connections held
// meanwhile keep it out of nothing.
TEST_F(NetworkMonitor, UpsmonSecondaryShutsDownBeforeTheMonitorPowersOff) {
    // upsmon is started to run as root, so the test needs root itself.
    if (::access("/lib/nut/upsmon", X_OK) != 0 || ::geteuid() != 0) {
        GTEST_SKIP() << "upsmon (Debian's nut-client) is missing, or this is not root";
    }
    const std::filesystem::path nut = m_dir.Path() / "nut";
    std::filesystem::create_directories(nut);
    const std::filesystem::path done = m_dir.Path() / "upsmon-shut-down";
    // Polling each second lets upsmon see FSD quickly, and a final delay of 0 keeps it from
    // lingering. Its shutdown command only writes a file, whose existence later shows that the
    // command ran.
    std::ofstream(nut / "upsmon.conf")
        << "MONITOR " << Ups() << " 1 watcher sec secondary\n"
        << "MINSUPPLIES 1\nPOLLFREQ 1\nPOLLFREQALERT 1\nFINALDELAY 0\nDEADTIME 15\n"
        << "SHUTDOWNCMD \"/bin/sh -c 'echo done > " << done.string() << "'\"\n"
        << "POWERDOWNFLAG " << (nut / "killpower").string() << "\n";
    // The configuration holds the password, so it is readable by its owner alone.
    ASSERT_EQ(::chmod((nut / "upsmon.conf").c_str(), 0600), 0);

    // With 60 s to wait, the power-off expected within 6 cycles, or 36 s, has to come from the
    // client's logout and not from the limit running out.
    test::ChildProcess monitor(NetworkDaemon({"--host-sync", "60"}), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    // Seventy connections that say nothing, opened before upsmon comes: it gets in all the
    // same.
    std::vector<std::unique_ptr<test::LineClient>> idle;
    for (int i = 0; i < 70; ++i) {
        idle.push_back(std::make_unique<test::LineClient>(m_port));
    }
    const std::string nutDir = nut.string();
    // Run in the foreground, upsmon stays the child started here; the three variables send its
    // configuration, state and process files to the test's folder, away from a NUT set up on the
    // machine.
    test::ChildProcess upsmon(
        {"/lib/nut/upsmon", "-F", "-u", "root"},
        {"NUT_CONFPATH=" + nutDir, "NUT_STATEPATH=" + nutDir, "NUT_ALTPIDPATH=" + nutDir});
    // The probe connects but does not log in. The count has to be 1 even with seventy idle
    // connections and the probe open, as it counts logins and not connections.
    test::LineClient probe(m_port);
    std::string logins;
    // upsmon needs a moment to start and log in: up to 100 questions, 100 ms apart. Cutting DC
    // earlier would leave nobody to tell.
    for (int i = 0; i < 100 && logins != "NUMLOGINS korvel 1"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        logins = probe.Ask("GET NUMLOGINS korvel");
    }
    ASSERT_EQ(logins, "NUMLOGINS korvel 1") << upsmon.Stderr();

    // Both packs go to 3, under the threshold of 5 that battery.charge.low shows by default, while
    // DC is still on. The cut then finds them low already.
    ASSERT_EQ(Control("set A capacity 3"), "ok");
    ASSERT_EQ(Control("set B capacity 3"), "ok");
    ASSERT_EQ(Control("dc off"), "ok");
    ASSERT_TRUE(WaitFor(monitor, "dry run: power-off requested", 6 * kCycleMs)) << Seen();
    const std::string seen = Seen();
    const auto told = seen.find("Network clients told to shut down (FSD); 1 logged in");
    const auto gone = seen.find("Every network client has logged out; powering off");
    ASSERT_NE(told, std::string::npos) << seen;
    ASSERT_NE(gone, std::string::npos) << seen;
    // Told, gone, powered off, in this order. The first two texts are asserted to exist and the
    // third was waited for, so npos cannot slip through.
    EXPECT_LT(told, gone);
    EXPECT_LT(gone, seen.find("dry run: power-off requested"));
    EXPECT_TRUE(std::filesystem::exists(done)) << "upsmon did not run its shutdown command\n"
                                               << upsmon.Stderr();
    EXPECT_EQ(monitor.Wait(10000), 0);
    // upsmon should have left by itself after its shutdown command; this only ends one that has
    // not.
    upsmon.Terminate();
}

// A client that never leaves holds the power-off back for --host-sync seconds, no more.
TEST_F(NetworkMonitor, ClientThatStaysHoldsThePowerOffForTheHostSyncAtMost) {
    test::ChildProcess monitor(NetworkDaemon({"--host-sync", "3"}), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    test::LineClient stays(m_port);
    ASSERT_NO_FATAL_FAILURE(HoldAClientThroughTheShutdownRequest(monitor, stays));
    // FSD is added to the status and does not replace it: DC is on here, since the request came
    // from the module and not from a power cut.
    EXPECT_EQ(stays.Ask("GET VAR korvel ups.status"), "VAR korvel ups.status \"OL FSD\"");
    // The clock starts after the log line was read and a question answered, a little later than
    // the daemon's own 3 s. The lower bound of 2.5 s allows for that.
    const auto told = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor(monitor, "dry run: power-off requested", 10000)) << Seen();
    EXPECT_GE(std::chrono::steady_clock::now() - told, std::chrono::milliseconds(2500));
    EXPECT_NE(Seen().find("1 network clients still logged in after 3 s; powering off"),
              std::string::npos)
        << Seen();
    EXPECT_EQ(monitor.Wait(10000), 0);
}

// Stopped while a decided power-off waits for the clients, the daemon neither powers off
// nor ends well: the machine is still up, so the service manager must start it again.
TEST_F(NetworkMonitor, StopWithThePowerOffOutstandingIsAFailure) {
    // The 60 s keep the power-off outstanding long enough for the stop to fall within the wait.
    test::ChildProcess monitor(NetworkDaemon({"--host-sync", "60"}), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    test::LineClient stays(m_port);
    ASSERT_NO_FATAL_FAILURE(HoldAClientThroughTheShutdownRequest(monitor, stays));
    monitor.Terminate();
    // The same signal ends the daemon with 0 in the other tests; only the power-off still owed
    // makes it 1.
    EXPECT_EQ(monitor.Wait(10000), 1);
    EXPECT_NE(monitor.Stderr().find("stopped with a power-off decided and not taken"),
              std::string::npos)
        << monitor.Stderr();
    // The lines already read and the daemon's stdout are searched together, so a request printed
    // during the stop would be found too.
    EXPECT_EQ((Seen() + monitor.Stdout()).find("dry run: power-off requested"), std::string::npos);
}

// The network server is for other hosts: a users file it cannot use and a port another
// server holds are said on standard error and in the log, and the monitor protects this
// host all the same.
TEST_F(NetworkMonitor, AnUnusableUsersFileOrATakenPortNeverStopsTheProtection) {
    ASSERT_EQ(::chmod(m_users.c_str(), 0644), 0);
    const UniqueFd holder = test::ListenOnLoopback(m_port);
    ASSERT_TRUE(holder);
    test::ChildProcess monitor(NetworkDaemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    ASSERT_EQ(Control("dc off"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "DC Input Off", 3 * kCycleMs)) << Seen();
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0);
    const std::string said = monitor.Stderr();
    for (const std::string& text :
         {"nut-users " + m_users.string() + ": other users can read it",
          "--nut-listen 127.0.0.1:" + std::to_string(m_port) +
              ": 127.0.0.1: Address already in use; tried again every 60 s"}) {
        EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
        EXPECT_NE(Seen().find(text), std::string::npos) << "not in the log: " << text;
    }
}

// upscmd and upsrw, NUT's own tools, switch the module's options and set the threshold
// within the rights upsd.users gives; each accepted change reaches the module as the
// SETTING page's command, once, and a refused one not at all.
TEST_F(NetworkMonitor, UpscmdAndUpsrwSteerTheModuleWithinTheirRights) {
    if (::access("/usr/bin/upscmd", X_OK) != 0 || ::access("/usr/bin/upsrw", X_OK) != 0) {
        GTEST_SKIP() << "upscmd or upsrw is missing (Debian's nut-client)";
    }
    // Appending keeps the watcher entry and the file's mode of 0600. That gives three levels of
    // rights: watcher may change nothing, buzz may give one command, admin may set values and give
    // all commands. The daemon is started afterwards and so reads all three.
    std::ofstream(m_users, std::ios::app)
        << "[admin]\n    password = adm\n    actions = SET\n    instcmds = ALL\n"
        << "[buzz]\n    password = b\n    instcmds = beeper.disable\n";
    test::ChildProcess monitor(NetworkDaemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    // The tools' stdout and stderr are joined, so callers need not know where a tool puts its
    // answer. The limit of 60 s leaves room for upscmd's own wait of 40 s below.
    const auto run = [](std::vector<std::string> argv, std::string* out) {
        test::ChildProcess tool(argv);
        const int status = tool.Wait(60000);
        *out = tool.Stdout() + tool.Stderr();
        return status;
    };
    std::string out;
    ASSERT_EQ(run({"/usr/bin/upscmd", "-l", Ups()}, &out), 0) << out;
    for (const char* line : {"beeper.disable - Disable the UPS beeper\n",
                             "korvel.lan.enable - Switch the module's LAN option on\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    // The count is taken before the refused attempts, so if one of them did reach the module, the
    // comparison after the accepted command would come out too high.
    const std::string silenced = Control("requests 0x44");

    struct Refused {
        std::vector<std::string> argv;
        const char* error;
    };
    // The first four fail on rights: no commands allowed, a command not listed, a wrong password,
    // and no right to set values. The last three come from admin, who has the rights, and fail on
    // the request itself: 101 is just past the range, "abc" is no number, and ups.status cannot be
    // written.
    for (const Refused& r :
         {Refused{{"/usr/bin/upscmd", "-u", "watcher", "-p", "sec", Ups(), "beeper.disable"},
                  "ERR ACCESS-DENIED"},
          Refused{{"/usr/bin/upscmd", "-u", "buzz", "-p", "b", Ups(), "beeper.enable"},
                  "ERR ACCESS-DENIED"},
          Refused{{"/usr/bin/upscmd", "-u", "admin", "-p", "wrong", Ups(), "beeper.disable"},
                  "ERR ACCESS-DENIED"},
          Refused{{"/usr/bin/upsrw", "-s", "battery.charge.low=20", "-u", "buzz", "-p", "b", Ups()},
                  "ERR ACCESS-DENIED"},
          Refused{
              {"/usr/bin/upsrw", "-s", "battery.charge.low=101", "-u", "admin", "-p", "adm", Ups()},
              "ERR INVALID-VALUE"},
          Refused{
              {"/usr/bin/upsrw", "-s", "battery.charge.low=abc", "-u", "admin", "-p", "adm", Ups()},
              "ERR INVALID-VALUE"},
          Refused{{"/usr/bin/upsrw", "-s", "ups.status=OB", "-u", "admin", "-p", "adm", Ups()},
                  "ERR READONLY"}}) {
        EXPECT_NE(run(r.argv, &out), 0) << r.argv[5];
        EXPECT_NE(out.find(r.error), std::string::npos) << r.argv[5] << ": " << out;
    }

    // With -w the tool waits for the outcome and not just for the server's acceptance, here for up
    // to 40 s, since the command has to travel to the module.
    ASSERT_EQ(
        run({"/usr/bin/upscmd", "-u", "buzz", "-p", "b", "-w", "-t", "40", Ups(), "beeper.disable"},
            &out),
        0)
        << out;
    EXPECT_NE(out.find("SUCCESS"), std::string::npos) << "the module took it: " << out;
    // If the count was 2 before, it has to be 3 now: one accepted command sent once, and nothing
    // from the refused attempts.
    EXPECT_EQ(Control("requests 0x44"), std::to_string(std::stoi(silenced) + 1))
        << "the buzzer-off command, once";
    // The log names the user and the address the change came from.
    EXPECT_TRUE(WaitFor(monitor, "Buzzer switched off by buzz from 127.0.0.1", kCycleMs)) << Seen();
    ASSERT_EQ(run({"/usr/bin/upsc", Ups(), "ups.beeper.status"}, &out), 0);
    EXPECT_NE(out.find("disabled"), std::string::npos) << out;

    ASSERT_EQ(run({"/usr/bin/upsrw", "-s", "battery.charge.low=30", "-u", "admin", "-p", "adm",
                   "-w", Ups()},
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("SUCCESS"), std::string::npos) << out;
    EXPECT_TRUE(
        WaitFor(monitor, "Low-capacity threshold set to 30% by admin from 127.0.0.1", kCycleMs))
        << Seen();
    ASSERT_EQ(run({"/usr/bin/upsrw", Ups()}, &out), 0);
    EXPECT_NE(out.find("[battery.charge.low]"), std::string::npos) << out;
    EXPECT_NE(out.find("Type: RANGE"), std::string::npos) << out;
    // Still one above the first count: setting the threshold did not send the buzzer command
    // again.
    EXPECT_EQ(Control("requests 0x44"), std::to_string(std::stoi(silenced) + 1))
        << "nothing more reached the module";
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0);
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// korvel-monitord with its web server, a day of history seeded before it starts (a power cut
// among it), and NUT's server beside it to compare with.
class WebMonitor : public HeadlessMonitor {
protected:
    // The history is written before any daemon exists, so there is one writer at a time: the store
    // is a local here and is closed when SetUp returns, before the test body starts the daemon.
    void SetUp() override {
        HeadlessMonitor::SetUp();
        m_http = test::FreePort();
        m_nut = test::FreePort();
        ASSERT_NE(m_http, 0);
        // The daemon has not run yet, so the folder for the database has to be made here.
        std::filesystem::create_directories(m_state);
        history::StoreError error;
        auto store = history::HistoryStore::Open(m_state / "history.db",
                                                 history::HistoryStore::Mode::kWrite, &error);
        ASSERT_TRUE(store) << error.text;
        // The integer division drops the seconds, so the rows fall on whole minutes: 125 becomes
        // 120.
        const std::time_t now = std::time(nullptr) / 60 * 60;
        std::vector<history::MinuteRow> rows;
        // From 20 hours ago up to two minutes ago, 1199 rows. The latest minutes are left out, to
        // be filled by the daemon's own run.
        for (std::time_t minute = now - 20 * 3600; minute < now - 60; minute += 60) {
            // The cut covers the 60 rows from six hours ago up to, but not including, five hours
            // ago: one unbroken stretch, which the page has to show as one shaded cut.
            const bool cut = minute >= now - 6 * 3600 && minute < now - 5 * 3600;
            history::MinuteRow row{.minute = minute, .dcInput = !cut, .packs = {}, .era = 0};
            for (int pack = 0; pack < 2; ++pack) {
                // Through the cut pack A falls a point every 90 s, pack B every 150 s.
                const int capacity =
                    cut ? 100 - static_cast<int>((minute - (now - 6 * 3600)) / (90 + 60 * pack))
                        : 100;
                // In the last minute of the cut 3540 s have passed: pack A stands at 100 - 3540 /
                // 90 = 61 and pack B at 100 - 3540 / 150 = 77, the divisions rounding down.
                // Different rates keep the two lines apart on the chart. The least and greatest
                // values equal the mean one, and the current is negative only during the cut.
                row.packs[pack] = {.present = true,
                                   .capacity = capacity,
                                   .capacityMin = capacity,
                                   .capacityMax = capacity,
                                   .voltage = 12600,
                                   .voltageMin = 12600,
                                   .voltageMax = 12600,
                                   .current = cut ? -1500 : 0,
                                   .temperature = 250,
                                   .remaining = 60};
            }
            rows.push_back(row);
        }
        // Only minute rows are seeded; the other two lists are empty, so the events the page shows
        // come from the daemon's own run.
        ASSERT_TRUE(store->Append(rows, {}, {}, &error)) << error.text;
    }

    // Both servers listen on loopback only and belong to the same daemon, so what one reports can
    // be held against the other.
    std::vector<std::string> WebDaemon() const {
        return Daemon({"--http-listen", "127.0.0.1:" + std::to_string(m_http), "--nut-listen",
                       "127.0.0.1:" + std::to_string(m_nut)});
    }

    int m_http = 0;
    int m_nut = 0;
};

// Splits at the first separator, so a value may contain it again: "a=b=c" gives "a" and "b=c".
// Spaces before the value are dropped, lines without a separator are skipped, and of two lines
// with the same name the later wins.
std::map<std::string, std::string> NameValueLines(const std::string& text, char separator) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (const auto at = line.find(separator); at != std::string::npos) {
            // npos means that nothing but spaces follows; it is turned into an empty value because
            // substr(npos) would throw.
            const auto value = line.find_first_not_of(' ', at + 1);
            values[line.substr(0, at)] = value == std::string::npos ? "" : line.substr(value);
        }
    }
    return values;
}

// The names of the daemon's threads, sorted.
std::vector<std::string> ThreadNames(pid_t pid) {
    // Linux keeps a folder for each thread under /proc/<pid>/task, with the name in "comm". The
    // kernel cuts names at 15 characters, and "korvel-monitord" just fits. The names are sorted
    // because the folder is read in no set order.
    std::vector<std::string> names;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Serving the bus, NUT and HTTP clients, the daemon runs on three threads: its loop (the
// process's own thread) for everything that waits on a descriptor, a timer or a signal;
// the poll, the only one on the serial line; and the history's writer.
TEST_F(WebMonitor, ServingNutAndHttpClientsTheDaemonRunsOnItsThreeNamedThreads) {
    test::ChildProcess monitor(WebDaemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    // Both clients stay connected until after the threads are counted, so a thread started for a
    // connection would show in the list.
    test::LineClient nut(m_nut);
    EXPECT_EQ(nut.Ask("NETVER"), "1.3");
    test::HttpClient web(m_http);
    ASSERT_TRUE(web.Get("/api/status"));
    const auto response = web.Read(5000);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // Written in sorted order, as ThreadNames returns it; an addition has to go in at its sorted
    // place.
    std::vector<std::string> expected{"korvel-history", "korvel-monitord", "korvel-poll"};
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime keeps a thread of its own, named as the process.
    expected.insert(expected.begin() + 1, "korvel-monitord");
#endif
    EXPECT_EQ(ThreadNames(monitor.Pid()), expected);
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0);
}

// The page in Debian's chromium shows the values upsc reads, draws the seeded day with its
// cut shaded, and follows a DC cut at the module by itself, then the module unplugged.
TEST_F(WebMonitor, ABrowserShowsWhatUpscReadsAndFollowsADcCutWithoutAReload) {
    for (const char* needed : {"/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/upsc"}) {
        if (::access(needed, X_OK) != 0) {
            GTEST_SKIP() << needed
                         << " is missing (Debian's chromium, chromium-driver, nut-client)";
        }
    }
    test::ChildProcess monitor(WebDaemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    // Before the cut: the module's values hold still while the page reads them.
    test::ChildProcess upsc({"/usr/bin/upsc", "korvel@127.0.0.1:" + std::to_string(m_nut)});
    ASSERT_EQ(upsc.Wait(10000), 0) << upsc.Stderr();
    const auto nut = NameValueLines(upsc.Stdout(), ':');
    const std::string screenshot = (m_dir.Path() / "page.png").string();
    test::ChildProcess browser(
        {"/usr/bin/python3", KORVEL_SOURCE_DIR "/tests/e2e/web_page_check.py",
         "http://127.0.0.1:" + std::to_string(m_http) + "/", m_control.string(), screenshot},
        {"HOME=" + m_dir.Path().string()});
    ASSERT_EQ(browser.Wait(180000), 0) << browser.Stdout() << browser.Stderr();
    const auto page = NameValueLines(browser.Stdout(), '=');

    for (const auto& [name, unit] :
         std::vector<std::pair<std::string, std::string>>{{"battery.pack.a.charge", "%"},
                                                          {"battery.pack.b.charge", "%"},
                                                          {"battery.pack.a.voltage", " V"},
                                                          {"battery.pack.b.current", " A"},
                                                          {"battery.pack.a.temperature", " °C"},
                                                          {"battery.pack.a.status", ""},
                                                          {"battery.charge.low", "%"},
                                                          {"ups.firmware", ""},
                                                          {"driver.parameter.port", ""}}) {
        ASSERT_TRUE(nut.count(name)) << name << "\n" << upsc.Stdout();
        ASSERT_TRUE(page.count(name)) << name << "\n" << browser.Stdout();
        EXPECT_EQ(page.at(name), nut.at(name) + unit) << name;
    }
    EXPECT_EQ(page.at("dc"), "on");
    // On DC input no pack discharges: no run time anywhere, which is no run time of 0.
    for (const char* name :
         {"battery.runtime", "battery.pack.a.runtime", "battery.pack.b.runtime"}) {
        EXPECT_EQ(page.at(name), "–") << name;
        EXPECT_FALSE(nut.count(name)) << name << "\n" << upsc.Stdout();
    }
    EXPECT_TRUE(page.at("runtime_after").ends_with(" min")) << page.at("runtime_after");
    EXPECT_EQ(page.at("chart_lines"), "2") << "both packs' capacity from the history";
    EXPECT_EQ(page.at("chart_cuts"), "1") << "the seeded power cut, shaded";
    EXPECT_NE(page.at("events"), "0") << "the packs' arrival, from the history's events";

    EXPECT_EQ(page.at("reloaded"), "no");
    EXPECT_LE(std::stod(page.at("dc_cut_seconds")), 2.0 * kCycleMs / 1000)
        << "within two poll cycles";
    EXPECT_EQ(page.at("dc_after"), "off (on battery)");
    EXPECT_EQ(page.at("whole_asks"), "2") << "the day and the week, once each at the load";
    EXPECT_NE(page.at("newer_asks"), "0") << "later refreshes ask for what is newer";
    EXPECT_LE(std::stod(page.at("unplug_seconds")), 3.0 * kCycleMs / 1000)
        << "a module gone is said within the cycles the monitor takes to judge it";
    EXPECT_EQ(page.at("unplugged_banner_class"), "banner bad");
    EXPECT_NE(page.at("unplugged_banner").find(". Last answer "), std::string::npos)
        << page.at("unplugged_banner");
    EXPECT_EQ(page.at("unplugged_state_a"), "unknown") << "not known absent: not known at all";
    EXPECT_EQ(page.at("unplugged_state_b"), "unknown");
    EXPECT_GE(std::stod(page.at("chart_label_px_390")), 11.0) << "readable on a phone";
    EXPECT_EQ(page.at("console_errors"), "0") << browser.Stderr();
    EXPECT_GT(std::filesystem::file_size(screenshot), 10000u);
    // The README's picture of the page is this one: KORVEL_WEB_SCREENSHOT=docs/web-page.png.
    // The phone's picture goes beside it, named with "-390".
    if (const char* keep = std::getenv("KORVEL_WEB_SCREENSHOT")) {
        const auto narrow = [](std::filesystem::path path) {
            return path.replace_filename(path.stem().string() + "-390.png");
        };
        const auto overwrite = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(screenshot, keep, overwrite);
        std::filesystem::copy_file(narrow(screenshot), narrow(keep), overwrite);
    }
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0) << monitor.Stderr();
}

// A real Prometheus scrapes the metrics from a temporary configuration and answers a query
// for the packs' charge; promtool finds nothing to say of the text.
TEST_F(WebMonitor, PrometheusScrapesTheMetricsAndPromtoolFindsThemClean) {
    for (const char* needed : {"/usr/bin/prometheus", "/usr/bin/promtool"}) {
        if (::access(needed, X_OK) != 0) {
            GTEST_SKIP() << needed << " is missing (Debian's prometheus)";
        }
    }
    test::ChildProcess monitor(WebDaemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    test::HttpClient client(m_http);
    ASSERT_TRUE(client.Get("/metrics"));
    const auto metrics = client.Read();
    ASSERT_TRUE(metrics);
    const auto text = m_dir.Path() / "metrics.txt";
    std::ofstream(text) << metrics->body;
    // promtool reads the metrics from its standard input, hence the shell and its redirection.
    test::ChildProcess check(
        {"/bin/sh", "-c", "/usr/bin/promtool check metrics < " + text.string()});
    EXPECT_EQ(check.Wait(30000), 0) << check.Stdout() << check.Stderr();
    // promtool can print remarks on names or help texts, so both outputs have to be empty, beyond
    // the exit status of 0.
    EXPECT_EQ(check.Stdout() + check.Stderr(), "");

    const int port = test::FreePort();
    const auto config = m_dir.Path() / "prometheus.yml";
    // Scraping each second, where Prometheus by default takes a minute, brings a first sample well
    // within the 60 s allowed below.
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n"
                          << "scrape_configs:\n  - job_name: korvel\n    static_configs:\n"
                          << "      - targets: ['127.0.0.1:" << m_http << "']\n";
    test::ChildProcess prometheus({"/usr/bin/prometheus", "--config.file=" + config.string(),
                                   "--storage.tsdb.path=" + (m_dir.Path() / "tsdb").string(),
                                   "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                                  {"HOME=" + m_dir.Path().string()});
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Prometheus needs time to start and then to scrape: at first the connection fails, then the
    // answer holds no samples. Each round opens a new connection, and the last answer is kept for
    // the failure message.
    while (std::chrono::steady_clock::now() < end) {
        test::HttpClient query(port);
        if (query.Get("/api/v1/query?query=korvel_battery_charge_ratio")) {
            if (const auto response = query.Read(2000)) {
                answer = response->body;
                // The query succeeds even while its result is empty, so the loop ends only when
                // pack B is in the answer.
                if (answer.find("\"pack\":\"b\"") != std::string::npos) {
                    break;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_NE(answer.find("\"status\":\"success\""), std::string::npos) << answer;
    for (const char* pack : {"a", "b"}) {
        // Prometheus writes labels in alphabetical order, so "pack" follows "job" directly and
        // closes the list. A label sorting between or after them would break this match.
        EXPECT_NE(answer.find(std::string("\"job\":\"korvel\",\"pack\":\"") + pack +
                              "\"},"
                              "\"value\":["),
                  std::string::npos)
            << answer;
    }
    // A sample is written as a time and a quoted number, and the charge is a ratio, so a full pack
    // reads "1" and not "100".
    EXPECT_NE(answer.find(",\"1\"]"), std::string::npos) << "full packs: " << answer;
    prometheus.Terminate();
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0) << monitor.Stderr();
}

}  // namespace
}  // namespace korvel
