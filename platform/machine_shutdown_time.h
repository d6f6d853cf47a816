#pragma once

#include <chrono>

#include "platform/expected.h"

namespace korvel {

// How long this machine took to power off the last time it did, from the system's journal:
// from logind's "System is powering down" (its message id) to the last line the earlier
// boot wrote. A failure says why it is unknown (a journal kept in memory only has no
// earlier boot; that boot ended otherwise than by a power-off).
class MachineShutdownTime {
public:
    static Expected<std::chrono::seconds> FromJournal();
};

}  // namespace korvel
