/*
 * Translates between port numbers and device paths in both directions. DevicePath and PortNumber
 * check for the port folder at each call: if it is there, only its entries count, otherwise both
 * compute the answer from kTable. No result is cached, so a folder or link that changes while the
 * program runs takes effect at the next call. Failures come back as 0 or an empty string.
 */
#include "platform/port_map.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace korvel {
namespace {

// Both port bounds are inclusive, and the device index rises in step with the port from
// firstIndex.
struct TableRange {
    int firstPort;
    int lastPort;
    std::string_view prefix;
    int firstIndex;
};

// The ranges must cover 1 to 256 without gap or overlap, and two with the same prefix must not
// share an index; otherwise a port and its path would no longer lead back to each other.
constexpr std::array<TableRange, 5> kTable{{
    {.firstPort = 1, .lastPort = 4, .prefix = "/dev/ttyS", .firstIndex = 0},
    {.firstPort = 5, .lastPort = 12, .prefix = "/dev/ttyUSB", .firstIndex = 0},
    {.firstPort = 13, .lastPort = 16, .prefix = "/dev/ttyACM", .firstIndex = 0},
    {.firstPort = 17, .lastPort = 136, .prefix = "/dev/ttyUSB", .firstIndex = 8},
    {.firstPort = 137, .lastPort = 256, .prefix = "/dev/ttyACM", .firstIndex = 4},
}};

// Follows links, so that two names of one device compare equal. A path that cannot be resolved is
// returned unchanged, which lets an unplugged /dev/ttyUSB3 still map to port 8 through the table.
std::filesystem::path Canonical(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical;
}

}  // namespace

PortMap::PortMap(std::filesystem::path portDirectory) : m_directory(std::move(portDirectory)) {}

std::filesystem::path PortMap::ResolveDirectory(const std::optional<std::string>& option) {
    // An empty option counts as not given, and so does an empty variable below.
    if (option && !option->empty()) {
        return *option;
    }
    if (const char* env = std::getenv("KORVEL_PORT_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    return kDefaultDirectory;
}

bool PortMap::HasFolder() const {
    std::error_code error;
    return !m_directory.empty() && std::filesystem::is_directory(m_directory, error);
}

std::string PortMap::WhyNoFolder() const {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(m_directory, error);
    if (std::filesystem::is_directory(status)) {
        return {};
    }
    const std::string folder = "the port folder " + m_directory.string();
    if (std::filesystem::exists(status)) {
        return folder + " is not a folder";
    }
    // A missing path may set `error` too, so that code is left to the last message.
    if (error && error != std::errc::no_such_file_or_directory) {
        return folder + " cannot be read: " + error.message();
    }
    return folder + " does not exist";
}

int PortMap::EntryPort(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "com") != 0) {
        return 0;
    }
    int port = 0;
    const char* end = name.data() + name.size();
    const auto [last, error] = std::from_chars(name.data() + 3, end, port);
    // The digits must fill the rest of the name and be in range: "com3" gives 3, while "com3.bak",
    // "com0" and "com257" give 0.
    if (error != std::errc() || last != end || port < kFirstPort || port > kLastPort) {
        return 0;
    }
    return port;
}

std::vector<int> PortMap::FolderPorts() const {
    std::vector<int> ports;
    std::error_code error;
    // The error_code forms do not throw: a folder that cannot be read ends the loop, leaving the
    // ports found so far.
    for (std::filesystem::directory_iterator it(m_directory, error), end; !error && it != end;
         it.increment(error)) {
        if (const int port = EntryPort(it->path().filename().string()); port != 0) {
            ports.push_back(port);
        }
    }
    // Directory order is unspecified. Sorting also makes PortNumber return the lowest port when
    // two entries lead to one device.
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::string PortMap::DevicePath(int port) const {
    if (port < kFirstPort || port > kLastPort) {
        return {};
    }
    if (!HasFolder()) {
        return TablePath(port);
    }
    // A dangling link still names its port: a pulled bridge must not fall back to another
    // device.
    const auto entry = m_directory / ("com" + std::to_string(port));
    std::error_code error;
    if (std::filesystem::symlink_status(entry, error).type() ==
        std::filesystem::file_type::not_found) {
        return {};
    }
    // Returns the entry itself, not its target, so a link pointed elsewhere is followed when the
    // path is next opened.
    return entry.string();
}

int PortMap::PortNumber(const std::string& devicePath) const {
    if (devicePath.empty()) {
        return 0;
    }
    const auto wanted = Canonical(devicePath);
    if (!HasFolder()) {
        return TablePort(wanted.string());
    }
    for (const int port : FolderPorts()) {
        if (Canonical(m_directory / ("com" + std::to_string(port))) == wanted) {
            return port;
        }
    }
    return 0;
}

std::string PortMap::PortName(int port) {
    return "COM" + std::to_string(port);
}

std::string PortMap::TablePath(int port) {
    for (const auto& range : kTable) {
        if (port >= range.firstPort && port <= range.lastPort) {
            // Port 20 lies in 17 to 136, so its index is 8 + 20 - 17 = 11: "/dev/ttyUSB11".
            return std::string(range.prefix) +
                   std::to_string(range.firstIndex + port - range.firstPort);
        }
    }
    return {};
}

int PortMap::TablePort(const std::string& devicePath) {
    for (const auto& range : kTable) {
        // At least one character must follow the prefix, which also makes the read of first[0]
        // below valid.
        if (devicePath.size() <= range.prefix.size() ||
            devicePath.compare(0, range.prefix.size(), range.prefix) != 0) {
            continue;
        }
        // "/dev/ttyS" must not claim "/dev/ttyUSB0": the rest has to be all digits.
        int index = 0;
        const char* first = devicePath.data() + range.prefix.size();
        const char* end = devicePath.data() + devicePath.size();
        const auto [last, error] = std::from_chars(first, end, index);
        // A leading zero is refused because TablePath never writes one: "/dev/ttyUSB0" is
        // accepted, "/dev/ttyUSB01" is not.
        if (error != std::errc() || last != end || (first[0] == '0' && end - first > 1)) {
            continue;
        }
        const int count = range.lastPort - range.firstPort;
        // An index outside this range may belong to a later one with the same prefix: 11 is beyond
        // 0 to 7, then fits 8 to 127 and gives 17 + 11 - 8 = 20.
        if (index >= range.firstIndex && index <= range.firstIndex + count) {
            return range.firstPort + index - range.firstIndex;
        }
    }
    return 0;
}

}  // namespace korvel
