#pragma once

#include <string>

namespace korvel {

// Why a port could not be opened, with the system's error number where there is one.
struct PortError {
    enum class Reason {
        kNone,
        kNoSuchDevice,      // no such link, device or port number
        kLinkLoop,          // the port directory's link leads round in a circle
        kPermissionDenied,  // the user may not open the device
        kBusy,              // another program holds it
        kNotATerminal,      // a file, directory, FIFO or other device: never opened
        kConsole,           // the kernel's console: never opened
        kDeviceGone,        // the device went away while being opened
        kOther,
    };

    Reason reason = Reason::kNone;
    int systemError = 0;

    // One line for a person: what failed and, where it helps, what to do.
    std::string Describe() const;
    // The reason an errno from open(2) and friends stands for.
    static PortError FromErrno(int error);
};

}  // namespace korvel
