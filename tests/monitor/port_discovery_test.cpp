/*
 * Checks how a bridge's COM name is cut out of a device's friendly name, and how probing one port
 * treats an answering, a wrong and a silent module. The name cases run as a table through a static
 * function. The probe cases run a real discovery object against a simulated device behind port 12,
 * with one virtual clock shared by device, port, link and discovery, so elapsed time can be
 * compared exactly.
 */
#include "monitor/port_discovery.h"

#include <gtest/gtest.h>

#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "tests/support/monitor_fakes.h"

namespace korvel {
namespace {

struct NameCase {
    const char* name;
    const char* friendlyName;
    // No value means the name is not a bridge at all; an empty string means it is one, but no port
    // could be cut from it.
    std::optional<std::string> port;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class BridgeName : public testing::TestWithParam<NameCase> {};

TEST_P(BridgeName, MatchesSiliconOrUsbToUartAndCutsThePort) {
    EXPECT_EQ(PortDiscovery::BridgePortName(GetParam().friendlyName), GetParam().port);
}

// Matching is case-sensitive, so "silicon labs serial (COM4)" gives no value despite its complete
// port suffix. "(COM3" matches but yields an empty port, because the closing parenthesis is needed
// to end the cut.
INSTANTIATE_TEST_SUITE_P(
    Names, BridgeName,
    testing::Values(NameCase{"silicon_labs_bridge",
                             "Silicon Labs CP210x USB to UART Bridge (COM12)", "COM12"},
                    NameCase{"generic_adapter_without_port", "Generic USB to UART Adapter", ""},
                    NameCase{"com_without_closing_parenthesis", "Silicon Labs (COM3", ""},
                    NameCase{"lower_case_silicon_only", "silicon labs serial (COM4)", std::nullopt},
                    NameCase{"other_bridge", "Prolific PL2303 (COM5)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class Probe : public testing::Test {
protected:
    // Declaration order matters: each member is built from the ones above it, and destruction runs
    // in reverse, so the discovery goes before the port and view it points to.
    VirtualClock m_clock;
    sim::SimDevice m_device{m_clock.Now(), sim::Scenario{}};
    sim::SimPort m_port{m_device, m_clock, 12};
    CMcuLink m_link{&m_port, m_clock};
    test::FakeDeviceList m_devices;
    struct View final : PortView {
        void SelectPortItem(int index) override { items.push_back(index); }
        void SetPortStatus(const std::string& text, Rgb) override { status = text; }
        std::vector<int> items;
        std::string status;
    } m_view;
    PortDiscovery m_discovery{m_port, m_link, m_clock, m_devices, &m_view};
};

TEST_F(Probe, AnsweringModuleLeavesThePortOpen) {
    EXPECT_TRUE(m_discovery.ProbePort(12));
    EXPECT_TRUE(m_port.IsOpen());
    // List items count from 0 and ports from 1, so port 12 selects item 11.
    EXPECT_EQ(m_view.items, std::vector<int>{11});
    EXPECT_EQ(m_view.status, "Scanning...");
}

TEST_F(Probe, VersionFfCountsAsNoAnswerAndClosesThePort) {
    m_device.Execute("firmware 0xFF", m_clock.Now());
    EXPECT_FALSE(m_discovery.ProbePort(12));
    EXPECT_FALSE(m_port.IsOpen());
}

TEST_F(Probe, SilentPortTakesAboutAThirdOfASecond) {
    m_device.Execute("fault silence on", m_clock.Now());
    const auto start = m_clock.Now();
    EXPECT_FALSE(m_discovery.ProbePort(12));
    // 100 ms wait, 20 ms read time-out, 200 ms close.
    EXPECT_EQ(m_clock.Now() - start, std::chrono::milliseconds(320));
}

TEST_F(Probe, FirstMatchingDeviceWins) {
    // COM6 is passed over because its name matches neither pattern; COM7 then wins over COM8 by
    // list order, not by the better-known maker.
    m_devices.devices = {{.devnode = "/dev/ttyUSB1", .friendlyName = "FTDI FT232R (COM6)"},
                         {.devnode = "/dev/ttyUSB2", .friendlyName = "Acme USB to UART (COM7)"},
                         {.devnode = "/dev/ttyUSB3", .friendlyName = "Silicon Labs CP2102 (COM8)"}};
    std::string name;
    EXPECT_TRUE(m_discovery.FindBridgePort(name));
    EXPECT_EQ(name, "COM7");
    m_devices.devices.clear();
    EXPECT_FALSE(m_discovery.FindBridgePort(name));
}

}  // namespace
}  // namespace korvel
