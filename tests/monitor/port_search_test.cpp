// Where the port search may probe, and what it leaves behind: pseudo-terminals stand in
// for a console, a port the administrator named, one held by another program and a device
// nobody named. The device list is injected and every port lives in the test's folder, so
// no device of the machine is ever opened.

#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>

#include "link/com_port.h"
#include "monitor/module_ports.h"
#include "monitor/pellam_dlg.h"
#include "platform/virtual_clock.h"
#include "tests/support/controller_rig.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

// The search test compares only these first five bytes with what arrived on the named port, so
// later probes or longer output do not matter.
const std::vector<std::uint8_t> kProbeFrame{0x02, 0x01, 0x42, 0x45, 0x0D};

// Only the path varies; the USB ids are the pair that WhyNone() prints as 10c4:ea60, so such an
// entry qualifies as a candidate when no port folder exists.
SerialDevice Bridge(const std::string& devnode) {
    return {.devnode = devnode,
            .friendlyName = "Silicon Labs CP210x",
            .vendorId = "10c4",
            .productId = "ea60"};
}

TEST(ModulePorts, WithoutAFolderOnlyTheModulesBridgeIsACandidate) {
    test::TempDir dir;
    const PortMap map(dir.Path() / "no-folder");
    test::FakeDeviceList devices;
    devices.devices = {
        Bridge("/dev/ttyUSB3"),
        {.devnode = "/dev/ttyUSB1",
         .friendlyName = "Prolific",
         .vendorId = "067b",
         .productId = "2303"},
        {.devnode = "/dev/ttyS0", .friendlyName = "", .vendorId = "", .productId = ""},
        Bridge("/dev/ttyACM0"),
        Bridge("/dev/pts/4"),  // no number in the table
    };
    ModulePorts ports(map, devices, SystemConsoles(dir.Path() / "none"));
    // ttyUSB3 is COM8 and ttyACM0 is COM13. The pseudo-terminal also has the right ids but maps to
    // no COM number, so it drops out.
    EXPECT_EQ(ports.Ports(), (std::vector<int>{8, 13}));
    EXPECT_TRUE(ports.MayProbe(8));
    EXPECT_FALSE(ports.MayProbe(1)) << "a plain serial port, not named";
    EXPECT_FALSE(ports.MayProbe(6)) << "another maker's bridge";

    // The list is changed after ModulePorts was built, so Ports() has to consult it again on each
    // call instead of keeping its first answer.
    devices.devices.clear();
    EXPECT_TRUE(ports.Ports().empty());
    EXPECT_NE(ports.WhyNone().find("no Korvel bridge (USB 10c4:ea60) is present"),
              std::string::npos)
        << ports.WhyNone();
    devices.failWith = EIO;
    EXPECT_TRUE(ports.Ports().empty());
}

class PortSearch : public testing::Test {
protected:
    void SetUp() override {
        // Every terminal gets the same known settings before anything opens it, which gives
        // Unchanged() its baseline.
        for (test::PtyPair* pty : {&m_console, &m_named, &m_held, &m_unnamed}) {
            ASSERT_TRUE(pty->Ok());
            ASSERT_EQ(tcsetattr(pty->Master(), TCSANOW, &m_boot), 0);
        }
        std::filesystem::create_directory(m_folder);
        std::filesystem::create_symlink(m_console.SlavePath(), m_folder / "com1");
        std::filesystem::create_symlink(m_named.SlavePath(), m_folder / "com2");
        std::filesystem::create_symlink(m_held.SlavePath(), m_folder / "com3");
        // substr(5) cuts "/dev/", so "/dev/pts/4" is written as "pts/4"; SystemConsoles gets
        // "/dev" separately as the device directory.
        std::ofstream(m_dir.Path() / "active")
            << "tty0 " << m_console.SlavePath().substr(5) << "\n";
        // This device carries the ids that would make it a candidate without a folder, so only the
        // folder's existence can keep it out.
        m_rig.devices.devices = {Bridge(m_unnamed.SlavePath())};
        // COM3 must be taken before the search starts, or the search would find it free and probe
        // it.
        ASSERT_EQ(m_holder.Open(3, 9600), 1);
    }

    // Line editing, echo, signals and output processing are switched on over a raw base, so a
    // probe that leaves the port in raw mode shows up as a difference.
    static termios Boot() {
        termios settings{};
        cfmakeraw(&settings);
        settings.c_lflag |= ICANON | ECHO | ISIG;
        settings.c_iflag |= ICRNL;
        settings.c_oflag |= OPOST;
        settings.c_cflag |= CS8 | CREAD;
        cfsetispeed(&settings, B115200);
        cfsetospeed(&settings, B115200);
        return settings;
    }

    // The master end reports the settings of the slave's terminal. If tcgetattr fails, the zeroed
    // struct differs from Boot() and the check fails too.
    static bool Unchanged(const test::PtyPair& pty, const termios& before) {
        termios now{};
        tcgetattr(pty.Master(), &now);
        return now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
               now.c_lflag == before.c_lflag && cfgetospeed(&now) == cfgetospeed(&before);
    }

    // Members are built in this order and later ones use earlier ones: the folder path needs
    // m_dir, both ports need m_map, and m_rig needs m_port. The folder and the console list are
    // only filled in SetUp(), after the objects that read them exist.
    test::TempDir m_dir;
    std::filesystem::path m_folder = m_dir.Path() / "ports";
    test::PtyPair m_console, m_named, m_held, m_unnamed;
    const termios m_boot = Boot();
    PortMap m_map{m_folder};
    CComPort m_holder{m_map};  // another monitor
    CComPort m_port{m_map, SystemConsoles(m_dir.Path() / "active", "/dev")};
    VirtualClock m_clock;
    test::ControllerRig m_rig{m_port};
    ModulePorts m_candidates{m_map, m_rig.devices, SystemConsoles(m_dir.Path() / "active", "/dev")};
};

TEST_F(PortSearch, ProbesOnlyNamedPortsThatAreNoConsoleAndLeavesThemAsItFoundThem) {
    // COM1 is left out as a console, while COM3 stays in: that it is busy only shows when it is
    // opened.
    EXPECT_EQ(m_candidates.Ports(), (std::vector<int>{2, 3}));

    CPellamDlg dlg(m_rig.Parts(m_port, m_clock, {.candidates = &m_candidates}));
    dlg.ThreadStart();
    // The test never advances the clock itself, so the minute has to pass inside RunCycle(). The
    // limit of 30 turns a report that never comes into a failed assertion instead of an endless
    // loop.
    for (int cycle = 0; cycle < 30 && m_rig.view.Reachability().empty(); ++cycle) {
        dlg.RunCycle();
    }
    ASSERT_EQ(m_rig.view.Reachability().size(), 1u);
    EXPECT_EQ(m_rig.view.Reachability()[0].first,
              "Korvel module not answering for a minute: no module found (COM3: busy: another "
              "program holds it (another monitor?); COM2: no reply)");

    EXPECT_TRUE(m_console.ReadFromSlave(1, 0).empty()) << "nothing written to the console";
    EXPECT_TRUE(Unchanged(m_console, m_boot));
    EXPECT_TRUE(m_unnamed.ReadFromSlave(1, 0).empty()) << "nor to a device nobody named";
    EXPECT_TRUE(Unchanged(m_unnamed, m_boot));
    const auto written = m_named.ReadFromSlave(1000, 100);
    // std::equal with three iterators reads five bytes from written unchecked, so the size has to
    // be asserted first.
    ASSERT_GE(written.size(), kProbeFrame.size());
    EXPECT_TRUE(std::equal(kProbeFrame.begin(), kProbeFrame.end(), written.begin()));
    EXPECT_TRUE(Unchanged(m_named, m_boot)) << "its settings are back after each probe";
    EXPECT_TRUE(m_held.ReadFromSlave(1, 0).empty()) << "the other program's port";
    for (const auto& entry : m_rig.log.History()) {
        EXPECT_EQ(entry.line.find("DC Input"), std::string::npos)
            << "no module answered, so nothing is known of DC input: " << entry.line;
    }
    EXPECT_FALSE(m_rig.view.displays.back().alarmInputs.answering);
}

TEST_F(PortSearch, FolderThatNamesOnlyAConsoleLeavesNothingToSearch) {
    // With com1 as the only link left, the folder still exists and still rules: the search does
    // not fall back to the bridge in the device list.
    std::filesystem::remove(m_folder / "com2");
    std::filesystem::remove(m_folder / "com3");
    EXPECT_TRUE(m_candidates.Ports().empty());
    EXPECT_FALSE(m_candidates.MayProbe(1));
    EXPECT_EQ(m_candidates.WhyNone(), "the port folder " + m_folder.string() +
                                          " names no port (comN links), or only a console");
}

}  // namespace
}  // namespace korvel
