#pragma once

#include <ctime>
#include <filesystem>

#include "platform/failure.h"

namespace korvel {

// The kernel's RTC wake alarm (sysfs' wakealarm of the first clock): a machine that is off
// but still has power starts at the time set, as its firmware allows.
class RtcWakeAlarm {
public:
    static constexpr const char* kDefaultPath = "/sys/class/rtc/rtc0/wakealarm";

    explicit RtcWakeAlarm(std::filesystem::path path = kDefaultPath) : m_path(std::move(path)) {}

    // Sets the alarm for `at` (Unix time), replacing any set before; why not.
    Failure Set(std::time_t at) const;
    // Takes the alarm off; why not.
    Failure Clear() const;

private:
    Failure Write(const std::string& text) const;

    std::filesystem::path m_path;
};

}  // namespace korvel
