#pragma once

#include <chrono>
#include <string>

namespace korvel {

// Time since boot, suspended time included (CLOCK_BOOTTIME): unlike the wall clock it is
// never set, and unlike the monotonic clock a night's suspend shows in it.
class BootClock {
public:
    static std::chrono::nanoseconds Now();
    // This boot's id (the kernel's random boot_id), or empty if it cannot be read: the boot
    // clock's readings compare only within one boot.
    static std::string Id();
};

}  // namespace korvel
