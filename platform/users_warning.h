#pragma once

#include <chrono>
#include <string>

#include "platform/failure.h"

namespace korvel {

// Tells the people logged in at the machine of a coming power-off: a message on every
// terminal. Injected, so that no test writes to the machine's terminals.
class UsersWarning {
public:
    virtual ~UsersWarning() = default;
    // The power-off comes in `in` (0: now). Why no terminal could be told, if none could.
    virtual Failure Warn(const std::string& text, std::chrono::seconds in) = 0;
    // The power-off warned of is called off.
    virtual void Cancel() = 0;
};

}  // namespace korvel
