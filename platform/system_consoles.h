#pragma once

#include <filesystem>
#include <string>

namespace korvel {

// The terminals the kernel writes its console to (console=ttyS0 on a server or a virtual
// machine). Probe frames sent there would land on the administrator's screen and its line
// settings would change under the console, so such a device is never opened.
class SystemConsoles {
public:
    // The kernel's list of active consoles, names relative to `deviceFolder`.
    explicit SystemConsoles(std::filesystem::path activeList = "/sys/class/tty/console/active",
                            std::filesystem::path deviceFolder = "/dev");

    // Whether `devicePath` (a link is followed) is the same device as an active console.
    bool IsConsole(const std::string& devicePath) const;

private:
    std::filesystem::path m_activeList;
    std::filesystem::path m_deviceFolder;
};

}  // namespace korvel
