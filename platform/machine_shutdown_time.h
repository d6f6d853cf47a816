#pragma once

#include <chrono>

#include "platform/expected.h"

namespace korvel {

// How long this machine took to power off the last time it did, from the system's journal:
// from logind's last "System is powering down" (its message id) to the last line of the boot
// it ended. A failure says why it is unknown (a journal kept in memory only keeps no earlier
// boot).
class MachineShutdownTime {
public:
    static Expected<std::chrono::seconds> FromJournal();
};

}  // namespace korvel
