#pragma once

#include <string>

namespace korvel {

// Why something was not done: what failed, in words for a person, and the system's error
// number where the system said why. A Failure with no reason is none: the thing was done.
// The serial port's PortError is the same shape with its reasons named.
struct Failure {
    std::string reason;
    int systemError = 0;

    // True when something failed.
    explicit operator bool() const { return !reason.empty(); }
    // The reason, then the system's words for its error number, if any.
    std::string Describe() const;
    // `reason` for the errno `error` (as sd-bus's negative returns give it, or positive).
    static Failure OfErrno(std::string reason, int error);
};

}  // namespace korvel
