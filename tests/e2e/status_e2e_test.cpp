// korvel-status as a user runs it.

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <fstream>

#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

TEST(StatusCommand, PrintsBothSimulatedPacks) {
    test::ChildProcess status({KORVEL_STATUS_BIN, "--simulate"});
    ASSERT_TRUE(status.Started());
    ASSERT_EQ(status.Wait(30000), 0) << status.Stderr();
    const std::string& out = status.Stdout();
    // The closing newline pins the end of the value: "battery.packs: 2\n" does not match a count
    // of 20. Other lines and their order stay free.
    for (const char* line : {"driver.parameter.port: COM1\n", "input.dc: on\n", "ups.status: OL\n",
                             "ups.firmware: 2.1\n", "battery.packs: 2\n",
                             "battery.pack.a.type: LION\n", "battery.pack.a.charge: 100\n",
                             "battery.pack.a.present: yes\n", "battery.pack.b.type: LION\n",
                             "battery.pack.b.present: yes\n", "battery.pack.b.flags: full\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

TEST(StatusCommand, SimulatorScenarioShapesTheReading) {
    test::TempDir dir;
    const auto scenario = dir.Path() / "no-b.scn";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child opens it. The leading 0 applies each command at the start, ahead of the
    // reading.
    std::ofstream(scenario) << "0 pack B out\n0 set A capacity 55\n0 charge 0\n";
    test::ChildProcess status({KORVEL_STATUS_BIN, "--simulate", "--scenario", scenario.string()});
    ASSERT_EQ(status.Wait(30000), 0) << status.Stderr();
    EXPECT_NE(status.Stdout().find("battery.pack.a.charge: 55\n"), std::string::npos);
    // With pack B out, the total is pack A's 55 alone; an average that counted the missing pack as
    // 0 would differ.
    EXPECT_NE(status.Stdout().find("battery.charge: 55\n"), std::string::npos);
    EXPECT_NE(status.Stdout().find("battery.pack.b.present: no\n"), std::string::npos);
    // An absent pack keeps its "present: no" line but must print no type.
    EXPECT_EQ(status.Stdout().find("battery.pack.b.type"), std::string::npos);
}

// The name becomes part of the test's name, so it must be unique and hold letters, digits and
// underscores, without spaces or dashes. The arguments follow the program's path.
struct BadInvocation {
    const char* name;
    std::vector<std::string> args;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failing case would be shown as raw bytes.
void PrintTo(const BadInvocation& c, std::ostream* os) {
    *os << c.name;
}

class StatusCommandUsage : public testing::TestWithParam<BadInvocation> {};

TEST_P(StatusCommandUsage, BadOptionGetsOneLineAndStatus2) {
    std::vector<std::string> argv{KORVEL_STATUS_BIN};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    test::ChildProcess status(argv);
    EXPECT_EQ(status.Wait(10000), 2);
    EXPECT_TRUE(status.Stdout().empty());
    // One newline means the message is a single finished line, with no usage text after it.
    EXPECT_EQ(std::count(status.Stderr().begin(), status.Stderr().end(), '\n'), 1)
        << status.Stderr();
}

// The lambda names the cases, so the second runs as
// Args/StatusCommandUsage.BadOptionGetsOneLineAndStatus2/port_zero.
INSTANTIATE_TEST_SUITE_P(Args, StatusCommandUsage,
                         testing::Values(BadInvocation{"unknown_option", {"--frobnicate"}},
                                         BadInvocation{"port_zero", {"--port", "0"}},
                                         BadInvocation{"port_not_a_number", {"--port", "COM3"}},
                                         BadInvocation{"port_missing_value", {"--port"}},
                                         BadInvocation{"stray_argument", {"extra"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// 200 is accepted as a port number, unlike 0 above, so the run gets as far as opening the port and
// ends with 1, not 2.
TEST(StatusCommand, MissingPortIsAClearError) {
    test::TempDir dir;
    test::ChildProcess status(
        {KORVEL_STATUS_BIN, "--port", "200", "--port-dir", dir.Path().string()});
    EXPECT_EQ(status.Wait(10000), 1);
    EXPECT_NE(status.Stderr().find("cannot open COM200: no such link or device"), std::string::npos)
        << status.Stderr();
}

// Without --port it searches as the monitor does: the folder's ports in order, and a port
// where the module is not gets its own settings back.
TEST(StatusCommand, WithoutAPortSearchesTheFolderAndLeavesASilentPortAsItWas) {
    test::TempDir dir;
    test::PtyPair silent;
    ASSERT_TRUE(silent.Ok());
    termios before{};
    // Reading the settings first means that just the speed and two local flags are changed. On
    // Linux, termios calls on the master act on the terminal side of the pair, the side the
    // program opens.
    ASSERT_EQ(tcgetattr(silent.Master(), &before), 0);
    cfsetospeed(&before, B115200);
    cfsetispeed(&before, B115200);
    // Line editing and echo are what a raw serial set-up turns off, so a port that was not
    // restored shows up in the comparison below.
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(silent.Master(), TCSANOW, &before), 0);
    // The silent port gets the lower number and the simulator com3, so a search in order must try
    // the silent one and give it up before it finds the module.
    std::filesystem::create_symlink(silent.SlavePath(), dir.Path() / "com1");
    test::ChildProcess sim({KORVEL_SIM_BIN, "--link", (dir.Path() / "com3").string()});
    ASSERT_EQ(sim.ReadLine(10000).rfind("/dev/pts/", 0), 0u) << sim.Stderr();

    test::ChildProcess status({KORVEL_STATUS_BIN, "--port-dir", dir.Path().string()});
    ASSERT_EQ(status.Wait(30000), 0) << status.Stderr();
    EXPECT_NE(status.Stdout().find("driver.parameter.port: COM3\n"), std::string::npos)
        << status.Stdout();
    const std::vector<std::uint8_t> probe{0x02, 0x01, 0x42, 0x45, 0x0D};
    // The whole vector is compared, so further bytes read after this one probe would fail the test
    // too.
    EXPECT_EQ(silent.ReadFromSlave(100, 200), probe);
    termios after{};
    ASSERT_EQ(tcgetattr(silent.Master(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B115200);
    EXPECT_EQ(after.c_lflag, before.c_lflag);

    // The simulator keeps running but has lost its name in the folder; the silent com1 is all that
    // is left to try.
    std::filesystem::remove(dir.Path() / "com3");
    test::ChildProcess none({KORVEL_STATUS_BIN, "--port-dir", dir.Path().string()});
    EXPECT_EQ(none.Wait(30000), 1);
    EXPECT_EQ(none.Stderr(), "korvel-status: no module found (COM1: no reply)\n");

    // An empty folder has a message of its own, distinct from a port that was tried and gave no
    // reply.
    std::filesystem::remove(dir.Path() / "com1");
    test::ChildProcess empty({KORVEL_STATUS_BIN, "--port-dir", dir.Path().string()});
    EXPECT_EQ(empty.Wait(30000), 1);
    EXPECT_EQ(empty.Stderr(), "korvel-status: no port to search: the port folder " +
                                  dir.Path().string() +
                                  " names no port (comN links), or only a console\n");

    // The folder itself is absent here, a third case with its own wording. The expected text also
    // says that no bridge is present, so it matches where none is plugged in.
    const std::string missing = (dir.Path() / "missing").string();
    test::ChildProcess gone({KORVEL_STATUS_BIN, "--port-dir", missing});
    EXPECT_EQ(gone.Wait(30000), 1);
    EXPECT_EQ(gone.Stderr(),
              "korvel-status: no port to search: no Korvel bridge (USB 10c4:ea60) "
              "is present, and the port folder " +
                  missing + " does not exist\n");
}

TEST(StatusCommand, LeavesTheModulesShutdownRequestForTheMonitor) {
    test::TempDir dir;
    const auto control = dir.Path() / "control";
    test::ChildProcess sim(
        {KORVEL_SIM_BIN, "--link", (dir.Path() / "com1").string(), "--control", control.string()});
    ASSERT_EQ(sim.ReadLine(10000).rfind("/dev/pts/", 0), 0u) << sim.Stderr();
    ASSERT_EQ(test::SendControlLine(control, "shutdown request"), "ok");
    // Two runs, so that neither a first reading nor a repeated one may acknowledge the request;
    // the simulator's own count must still be 0 afterwards.
    for (int run = 0; run < 2; ++run) {
        test::ChildProcess status(
            {KORVEL_STATUS_BIN, "--port", "1", "--port-dir", dir.Path().string()});
        ASSERT_EQ(status.Wait(30000), 0) << status.Stderr();
    }
    const std::string state = test::SendControlLine(control, "status", 10);
    EXPECT_NE(state.find("shutdown request: yes, acknowledged 0 times"), std::string::npos)
        << state;
}

TEST(StatusCommand, PortLinkLoopIsNamed) {
    test::TempDir dir;
    // A symlink may be made before its target exists, so com1 and com2 can point at each other.
    // Opening either then fails with ELOOP.
    std::filesystem::create_symlink(dir.Path() / "com2", dir.Path() / "com1");
    std::filesystem::create_symlink(dir.Path() / "com1", dir.Path() / "com2");
    test::ChildProcess status(
        {KORVEL_STATUS_BIN, "--port", "1", "--port-dir", dir.Path().string()});
    EXPECT_EQ(status.Wait(10000), 1);
    EXPECT_NE(status.Stderr().find("cannot open COM1"), std::string::npos) << status.Stderr();
    // The message must say "loop" itself; glibc's text for ELOOP, "Too many levels of symbolic
    // links", does not contain the word.
    EXPECT_NE(status.Stderr().find("loop"), std::string::npos) << status.Stderr();
}

TEST(StatusCommand, HelpAndVersion) {
    test::ChildProcess help({KORVEL_STATUS_BIN, "--help"});
    EXPECT_EQ(help.Wait(10000), 0);
    EXPECT_NE(help.Stdout().find("--simulate"), std::string::npos);
    test::ChildProcess version({KORVEL_STATUS_BIN, "--version"});
    EXPECT_EQ(version.Wait(10000), 0);
    // A search backwards from position 0 can match at the very start alone, so this tests the
    // prefix.
    EXPECT_EQ(version.Stdout().rfind("korvel-status ", 0), 0u);
}

}  // namespace
}  // namespace korvel
