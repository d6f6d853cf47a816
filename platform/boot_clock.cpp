#include "platform/boot_clock.h"

#include <time.h>

#include <cerrno>
#include <fstream>

namespace korvel {

std::chrono::nanoseconds BootClock::Now() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

Expected<std::string> BootClock::Id(const char* file) {
    std::ifstream in(file);
    const int opened = errno;
    std::string id;
    if (!in || !std::getline(in, id) || id.empty()) {
        return Failure::OfErrno(std::string("cannot read ") + file, in ? EIO : opened);
    }
    return id;
}

}  // namespace korvel
