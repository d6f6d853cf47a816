/*
 * Sorts system error numbers into a few reasons and turns a reason into a line of text. FromErrno
 * stores the number beside the reason, because Describe falls back on it when no fixed text
 * applies.
 */
#include "link/port_error.h"

#include <cerrno>
#include <cstring>

namespace korvel {

std::string PortError::Describe() const {
    switch (reason) {
        case Reason::kNone:
            return "no error";
        case Reason::kNoSuchDevice:
            return "no such link or device";
        case Reason::kLinkLoop:
            return "the link leads round in a loop";
        case Reason::kPermissionDenied:
            return "permission denied (add the user to the dialout group, or install the "
                   "module's udev rule)";
        case Reason::kBusy:
            return "busy: another program holds it (another monitor?)";
        case Reason::kNotATerminal:
            return "not a terminal device";
        case Reason::kConsole:
            return "the system console: never opened";
        case Reason::kDeviceGone:
            return "the device went away";
        case Reason::kOther:
            break;
    }
    // Reached for kOther, so systemError must hold the real error number by then.
    return std::strerror(systemError);
}

// Meant for a call that has failed: an error of 0 comes out as kOther, not kNone. No number maps
// to kConsole.
PortError PortError::FromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return {Reason::kNoSuchDevice, error};
        case ELOOP:
            return {Reason::kLinkLoop, error};
        case EACCES:
        case EPERM:
        case EROFS:
            return {Reason::kPermissionDenied, error};
        case EBUSY:
        // A non-blocking flock reports EWOULDBLOCK when another process holds the lock, hence its
        // place beside EBUSY.
        case EWOULDBLOCK:
            return {Reason::kBusy, error};
        case ENOTTY:
        case EISDIR:
            return {Reason::kNotATerminal, error};
        case ENXIO:
        case ENODEV:
        case EIO:
            return {Reason::kDeviceGone, error};
        default:
            return {Reason::kOther, error};
    }
}

}  // namespace korvel
