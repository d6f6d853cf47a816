#include "platform/boot_clock.h"

#include <time.h>

namespace korvel {

std::chrono::nanoseconds BootClock::Now() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace korvel
