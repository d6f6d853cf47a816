#pragma once

#include <chrono>

namespace korvel {

// Time since boot, suspended time included (CLOCK_BOOTTIME): unlike the wall clock it is
// never set, and unlike the monotonic clock a night's suspend shows in it.
class BootClock {
public:
    static std::chrono::nanoseconds Now();
};

}  // namespace korvel
