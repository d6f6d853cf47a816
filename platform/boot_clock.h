#pragma once

#include <chrono>
#include <string>

#include "platform/expected.h"

namespace korvel {

// Time since boot, suspended time included (CLOCK_BOOTTIME): unlike the wall clock it is
// never set, and unlike the monotonic clock a night's suspend shows in it.
class BootClock {
public:
    static std::chrono::nanoseconds Now();
    // This boot's id (the kernel's random boot_id at `file`), or why it cannot be read: the
    // boot clock's readings compare only within one boot.
    static Expected<std::string> Id(const char* file = "/proc/sys/kernel/random/boot_id");
};

}  // namespace korvel
