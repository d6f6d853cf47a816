// korvel-sim on a pseudo-terminal, driven through its control socket while the real port,
// link and poll talk to it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/battery_poller.h"
#include "link/com_port.h"
#include "platform/system_clock.h"
#include "tests/support/child_process.h"
#include "tests/support/control_client.h"
#include "tests/support/poll_cycle.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

class SimulatorProcess : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Started());
        m_devicePath = m_sim.ReadLine(10000);
        ASSERT_EQ(m_devicePath.rfind("/dev/pts/", 0), 0u) << m_devicePath << m_sim.Stderr();
        // The link and the socket are made before the path is printed.
        ASSERT_TRUE(std::filesystem::is_symlink(m_dir.Path() / "com1"));
    }

    std::string Control(const std::string& line) {
        return test::SendControlLine(m_dir.Path() / "control", line);
    }

    void Cycle() { test::PollCycle(m_poller); }

    test::TempDir m_dir;
    test::ChildProcess m_sim{{KORVEL_SIM_BIN, "--link", (m_dir.Path() / "com1").string(),
                              "--control", (m_dir.Path() / "control").string()}};
    std::string m_devicePath;
    PortMap m_map{m_dir.Path()};
    CComPort m_port{m_map};
    CMcuLink m_link{&m_port, SystemClock::Instance()};
    BatterySnapshot m_snapshot;
    std::atomic<bool> m_comok{false};
    std::atomic<bool> m_shutdown{false};
    BatteryPoller m_poller{m_link,    SystemClock::Instance(), m_snapshot, nullptr, m_comok,
                           m_shutdown};
};

TEST_F(SimulatorProcess, AnswersThePollAndFollowsControlCommands) {
    ASSERT_EQ(m_port.Open(1, 9600), 1);
    ASSERT_EQ(Control("set A capacity 64"), "ok");
    Cycle();
    EXPECT_TRUE(m_poller.Alive(0));
    EXPECT_EQ(m_snapshot.values[0].capacity, 64);
    EXPECT_TRUE(m_snapshot.dcInput);

    ASSERT_EQ(Control("dc off"), "ok");
    Cycle();
    EXPECT_FALSE(m_snapshot.dcInput);
    EXPECT_EQ(Control("dc sideways").rfind("error: ", 0), 0u);
}

TEST_F(SimulatorProcess, UnplugLosesTheDeviceAndPlugBringsItBackUnderTheSameLink) {
    ASSERT_EQ(m_port.Open(1, 9600), 1);
    ASSERT_EQ(Control("unplug"), "ok");
    m_poller.PollBattery(0);
    EXPECT_TRUE(m_port.DeviceLost());
    m_port.Close();
    // The device node goes with it; the link stays, dangling, so the port is no other device.
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir.Path() / "com1"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "com1"));
    EXPECT_EQ(m_port.Open(1, 9600), 0);

    ASSERT_EQ(Control("plug"), "ok");
    ASSERT_EQ(m_port.Open(1, 9600), 1);
    m_poller.PollBattery(0);
    EXPECT_TRUE(m_poller.Registers(0).ok[0]);
}

TEST_F(SimulatorProcess, EndsCleanlyOnTerminate) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime now and then holds back a SIGTERM sent to a fresh process;
    // the plain and AddressSanitizer builds check this.
    GTEST_SKIP() << "signal delivery under ThreadSanitizer is not the simulator's";
#endif
    m_sim.Terminate();
    EXPECT_EQ(m_sim.Wait(5000), 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "control"));
    EXPECT_FALSE(std::filesystem::is_symlink(m_dir.Path() / "com1"));
}

}  // namespace
}  // namespace korvel
