// korvel-monitord as a server runs it, against korvel-sim on a pseudo-terminal
// found through a port directory. Real time: a poll cycle takes about 5 s.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/settings_store.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

constexpr int kCycleMs = 6000;

class HeadlessMonitor : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_ports);
        std::filesystem::create_directories(m_runtime);
        // Ports 2 to 16 name nothing: a search never reaches the machine's own serial
        // devices through the built-in table.
        for (int port = 2; port <= 16; ++port) {
            std::filesystem::create_symlink(m_dir.Path() / "none",
                                            m_ports / ("com" + std::to_string(port)));
        }
        m_sim.emplace(std::vector<std::string>{KORVEL_SIM_BIN, "--link",
                                               (m_ports / "com1").string(), "--control",
                                               m_control.string()});
        ASSERT_EQ(m_sim->ReadLine(10000).rfind("/dev/pts/", 0), 0u) << m_sim->Stderr();
    }

    std::vector<std::string> Env() const {
        return {"KORVEL_STATE_DIR=" + m_state.string(), "XDG_RUNTIME_DIR=" + m_runtime.string()};
    }

    std::string Control(const std::string& line) { return test::SendControlLine(m_control, line); }

    // korvel-monitord as the tests run it: against the simulator's port, never powering off.
    std::vector<std::string> Daemon() const {
        return {KORVEL_MONITORD_BIN, "--dry-run-poweroff", "--port-dir", m_ports.string()};
    }

    // Reads the monitor's lines until one contains `text`; all lines read are kept.
    bool WaitFor(test::ChildProcess& monitor, const std::string& text, int timeoutMs) {
        return monitor.WaitForLine(text, timeoutMs, &m_seen);
    }

    std::string Seen() const {
        std::string all;
        for (const auto& line : m_seen) {
            all += line + "\n";
        }
        return all;
    }

    test::TempDir m_dir;
    std::filesystem::path m_ports = m_dir.Path() / "ports";
    std::filesystem::path m_state = m_dir.Path() / "state";
    std::filesystem::path m_runtime = m_dir.Path() / "run";
    std::filesystem::path m_control = m_dir.Path() / "control";
    std::optional<test::ChildProcess> m_sim;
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
    // The device goes: the packs show empty within one cycle.
    EXPECT_TRUE(WaitFor(monitor, "Battery A Off", 2 * kCycleMs)) << Seen();
    ASSERT_EQ(Control("plug"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "Battery A On", 3 * kCycleMs)) << Seen();

    ASSERT_EQ(Control("shutdown request"), "ok");
    EXPECT_TRUE(WaitFor(monitor, "dry run: power-off requested", 3 * kCycleMs)) << Seen();
    EXPECT_EQ(monitor.Wait(10000), 0) << monitor.Stderr();
}

TEST_F(HeadlessMonitor, DamagedSettingsFileIsNamedAndLeftAloneWhileMonitoringGoesOn) {
    std::filesystem::create_directories(m_state / "settings");
    test::ChildProcess monitor(Daemon(), Env());
    ASSERT_TRUE(WaitFor(monitor, "Battery B On", 3 * kCycleMs)) << Seen() << monitor.Stderr();
    monitor.Terminate();
    EXPECT_EQ(monitor.Wait(10000), 0);
    EXPECT_NE(monitor.Stderr().find("settings " + (m_state / "settings").string() +
                                    ": not a regular file; the defaults apply"),
              std::string::npos)
        << monitor.Stderr();
    EXPECT_TRUE(std::filesystem::is_directory(m_state / "settings"));
}

TEST_F(HeadlessMonitor, SecondStartHandsOverAndEnds) {
    test::ChildProcess first(Daemon(), Env());
    ASSERT_TRUE(WaitFor(first, "tray:", kCycleMs)) << first.Stderr();
    test::ChildProcess second(Daemon(), Env());
    EXPECT_EQ(second.Wait(10000), 0);
    EXPECT_NE(second.Stdout().find("already running"), std::string::npos) << second.Stdout();
    first.Terminate();
    EXPECT_EQ(first.Wait(10000), 0);
    EXPECT_NE(first.Stderr().find("another start asked for the window"), std::string::npos)
        << first.Stderr();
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

TEST(HeadlessMonitorUsage, BadOptionsGetOneLineAndStatusTwo) {
    std::vector<std::string> programs{KORVEL_MONITORD_BIN};
#ifdef KORVEL_MONITOR_BIN
    programs.push_back(KORVEL_MONITOR_BIN);
#endif
    for (const std::string& program : programs) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--frobnicate"},
              std::vector<std::string>{"--headless", "extra"},
              std::vector<std::string>{"--headless", "--port-dir"}}) {
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), args.begin(), args.end());
            test::ChildProcess monitor(argv);
            EXPECT_EQ(monitor.Wait(10000), 2) << program;
            EXPECT_EQ(std::count(monitor.Stderr().begin(), monitor.Stderr().end(), '\n'), 1)
                << monitor.Stderr();
        }
    }
}

TEST(HeadlessMonitorUsage, DaemonHelpAndVersion) {
    test::ChildProcess help({KORVEL_MONITORD_BIN, "--help"});
    EXPECT_EQ(help.Wait(10000), 0);
    EXPECT_EQ(help.Stdout().rfind("Usage: korvel-monitord", 0), 0u) << help.Stdout();
    test::ChildProcess version({KORVEL_MONITORD_BIN, "--version"});
    EXPECT_EQ(version.Wait(10000), 0);
    EXPECT_EQ(version.Stdout(), "korvel-monitord " KORVEL_VERSION "\n");
}

}  // namespace
}  // namespace korvel
