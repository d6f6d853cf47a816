#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Maps the port numbers that the system stores, shows and scans onto device paths.
//
// A port folder that exists names the only ports: its entry "comN" (normally a symlink)
// is port N's device, and a number without an entry has none. Without the folder a
// built-in table numbers the devices (the search then takes only the module's own bridge
// from it, never a plain serial port):
//
//   ports   1 -   4  ->  /dev/ttyS0    - /dev/ttyS3
//   ports   5 -  12  ->  /dev/ttyUSB0  - /dev/ttyUSB7
//   ports  13 -  16  ->  /dev/ttyACM0  - /dev/ttyACM3
//   ports  17 - 136  ->  /dev/ttyUSB8  - /dev/ttyUSB127
//   ports 137 - 256  ->  /dev/ttyACM4  - /dev/ttyACM123
//
// Both are reversible, so a device announced by hot-plug can be named "COMn".
class PortMap {
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 256;

    explicit PortMap(std::filesystem::path portDirectory);

    static constexpr const char* kDefaultDirectory = "/etc/korvel-monitor/ports";

    // The port directory from a --port-dir option, else $KORVEL_PORT_DIR, else
    // /etc/korvel-monitor/ports.
    static std::filesystem::path ResolveDirectory(const std::optional<std::string>& option);

    // Whether the port folder exists: then its entries are the only ports.
    bool HasFolder() const;
    // Empty when the folder exists; else what it is ("the port folder /x does not exist").
    std::string WhyNoFolder() const;
    // The ports the folder names, in ascending order.
    std::vector<int> FolderPorts() const;
    // The device path of port n, or empty when there is none.
    std::string DevicePath(int port) const;
    // The port number of a device path, or 0 when the path maps to no port.
    int PortNumber(const std::string& devicePath) const;
    // "COM%d", the name under which a port is shown and compared.
    static std::string PortName(int port);

    const std::filesystem::path& Directory() const { return m_directory; }

private:
    // N of an entry named "comN" with N from 1 to 256, else 0.
    static int EntryPort(const std::string& name);
    static std::string TablePath(int port);
    static int TablePort(const std::string& devicePath);

    std::filesystem::path m_directory;
};

}  // namespace korvel
