#include "platform/boot_clock.h"

#include <time.h>

#include <cerrno>

#include "platform/small_file.h"

namespace korvel {

std::chrono::nanoseconds BootClock::Now() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

Expected<std::string> BootClock::Id(const char* file) {
    Expected<std::string> id = SmallFile::FirstLine(file);
    if (!id || id->empty()) {
        return Failure::OfErrno(std::string("cannot read ") + file,
                                id ? EIO : id.Error().systemError);
    }
    return id;
}

}  // namespace korvel
