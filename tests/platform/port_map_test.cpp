/*
 * Checks how COM port numbers and device paths map to each other in both directions, first through
 * the built-in table and then through a folder whose entries name the ports. A folder that exists
 * replaces the table completely, while an absent one leaves the table in force. The remaining
 * tests cover port names, the reason given for an unusable folder and the order in which the
 * folder's path is chosen. Each test builds its own maps, and only the last one touches state
 * shared by the process, an environment variable.
 */
#include "platform/port_map.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

struct TableCase {
    const char* name;
    int port;
    const char* device;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TableCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

class BuiltInTable : public testing::TestWithParam<TableCase> {};

TEST_P(BuiltInTable, MapsPortToDeviceAndBack) {
    const PortMap map("");
    EXPECT_EQ(map.DevicePath(GetParam().port), GetParam().device);
    EXPECT_EQ(map.PortNumber(GetParam().device), GetParam().port);
}

// The cases sit at the edges where the numbering changes family. Ports 1-4 are ttyS0-3, 5-12
// ttyUSB0-7 and 13-16 ttyACM0-3; then 17-136 carry on with ttyUSB8-127 and 137-256 with
// ttyACM4-123. So port 136 gives 136 - 9 = 127, and port 256 gives 256 - 133 = 123. The first
// field becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Ports, BuiltInTable,
    testing::Values(TableCase{"first_on_board_port", 1, "/dev/ttyS0"},
                    TableCase{"last_on_board_port", 4, "/dev/ttyS3"},
                    TableCase{"first_usb_bridge", 5, "/dev/ttyUSB0"},
                    TableCase{"port_9_last_short_name", 9, "/dev/ttyUSB4"},
                    TableCase{"port_10_first_long_name", 10, "/dev/ttyUSB5"},
                    TableCase{"last_usb_bridge_of_scan", 12, "/dev/ttyUSB7"},
                    TableCase{"first_acm_device", 13, "/dev/ttyACM0"},
                    TableCase{"last_port_of_scan", 16, "/dev/ttyACM3"},
                    TableCase{"usb_bridges_continue_at_17", 17, "/dev/ttyUSB8"},
                    TableCase{"last_usb_bridge", 136, "/dev/ttyUSB127"},
                    TableCase{"acm_devices_continue_at_137", 137, "/dev/ttyACM4"},
                    TableCase{"last_port", 256, "/dev/ttyACM123"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortMap, PortsOutsideOneTo256HaveNoDevice) {
    const PortMap map("");
    EXPECT_EQ(map.DevicePath(0), "");
    EXPECT_EQ(map.DevicePath(-3), "");
    EXPECT_EQ(map.DevicePath(257), "");
}

TEST(PortMap, DevicesOutsideTheTableHaveNoPort) {
    const PortMap map("");
    // Near misses: one past the end of each family, no number, a leading zero and a trailing
    // letter. A parser that stopped at the first non-digit would take ttyUSB1x for ttyUSB1.
    for (const char* device : {"/dev/ttyS4", "/dev/ttyUSB128", "/dev/ttyACM124", "/dev/ttyUSB",
                               "/dev/ttyS01", "/dev/ttyUSB1x", "/dev/pts/3", ""}) {
        // Ports start at 1, which leaves 0 free to mean that no port matches.
        EXPECT_EQ(map.PortNumber(device), 0) << device;
    }
}

// A port folder names the only ports: no entry, no device, whatever the table says, so a
// folder naming com3 alone never leads to /dev/ttyS0.
TEST(PortMap, PortFolderNamesTheOnlyPorts) {
    test::TempDir dir;
    const auto target = dir.Path() / "device";
    std::filesystem::create_symlink("/dev/null", target);
    // The link leads to a second link, so finding port 9 from /dev/null takes following the whole
    // chain, not one step.
    std::filesystem::create_symlink(target, dir.Path() / "com9");
    // Two ports now lead to the same device; the lookup by device below expects the lower one, 9.
    std::filesystem::create_symlink(target, dir.Path() / "com200");
    // Neither this entry nor the next may appear in FolderPorts: 0 is below the first port, and
    // the other name is not com with a number.
    std::ofstream(dir.Path() / "com0") << "";
    std::ofstream(dir.Path() / "notes") << "";
    const PortMap map(dir.Path());

    EXPECT_TRUE(map.HasFolder());
    EXPECT_EQ(map.FolderPorts(), (std::vector<int>{9, 200}));
    // The answer is the link's own path, not the device behind it.
    EXPECT_EQ(map.DevicePath(9), (dir.Path() / "com9").string());
    EXPECT_EQ(map.DevicePath(1), "");
    EXPECT_EQ(map.DevicePath(10), "");
    // A hot-plug notice names the real device; the link that points at it gives the port.
    EXPECT_EQ(map.PortNumber("/dev/null"), 9);
    // The table would give port 5 here, but the folder has no entry for that device.
    EXPECT_EQ(map.PortNumber("/dev/ttyUSB0"), 0);

    const PortMap missing(dir.Path() / "absent");
    EXPECT_FALSE(missing.HasFolder());
    EXPECT_EQ(missing.DevicePath(1), "/dev/ttyS0") << "without the folder, the table";
}

TEST(PortMap, DanglingLinkStillNamesThePort) {
    // A pulled bridge leaves its link dangling; the port must not fall back to another
    // device of the table.
    test::TempDir dir;
    // The target is never created. A check that follows links, such as std::filesystem::exists,
    // would report com3 as absent.
    std::filesystem::create_symlink(dir.Path() / "gone", dir.Path() / "com3");
    const PortMap map(dir.Path());
    EXPECT_EQ(map.DevicePath(3), (dir.Path() / "com3").string());
}

TEST(PortMap, NamesPortsAsComN) {
    EXPECT_EQ(PortMap::PortName(3), "COM3");
    EXPECT_EQ(PortMap::PortName(12), "COM12");
}

TEST(PortMap, SaysWhatAFolderThatIsNotThereIs) {
    test::TempDir dir;
    std::ofstream(dir.Path() / "file") << "";
    const struct {
        std::filesystem::path folder;
        std::string why;
    } cases[] = {
        {dir.Path(), ""},
        {dir.Path() / "file",
         "the port folder " + (dir.Path() / "file").string() + " is not a folder"},
        {dir.Path() / "none",
         "the port folder " + (dir.Path() / "none").string() + " does not exist"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortMap(c.folder).WhyNoFolder(), c.why) << c.folder;
    }
}

// The variable stays set during the first check, which shows that the option wins over it. It must
// be removed before the last check, or the default would never be reached.
TEST(PortMap, DirectoryComesFromOptionThenEnvironmentThenDefault) {
    ::setenv("KORVEL_PORT_DIR", "/from/env", 1);
    EXPECT_EQ(PortMap::ResolveDirectory(std::string("/from/option")), "/from/option");
    EXPECT_EQ(PortMap::ResolveDirectory(std::nullopt), "/from/env");
    ::unsetenv("KORVEL_PORT_DIR");
    EXPECT_EQ(PortMap::ResolveDirectory(std::nullopt), "/etc/korvel-monitor/ports");
}

}  // namespace
}  // namespace korvel
