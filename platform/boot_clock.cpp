/*
 * Reads the kernel's boot-time clock and boot id afresh on each call.
 */
#include "platform/boot_clock.h"

#include <time.h>

#include <fstream>

namespace korvel {

std::chrono::nanoseconds BootClock::Now() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string BootClock::Id() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    // If the file did not open, this reads nothing and the id stays empty.
    std::getline(file, id);
    return id;
}

}  // namespace korvel
