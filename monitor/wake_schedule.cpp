#include "monitor/wake_schedule.h"

#include <algorithm>

namespace korvel {

bool WakeSchedule::StartedByAlarm() const {
    return m_stored.armedFor != 0 && m_bootedAt + 60 >= m_stored.armedFor &&
           m_bootedAt <= m_stored.armedFor + kStartedWithin;
}

bool WakeSchedule::DcSeen() {
    if (m_dcSeen) {
        return false;
    }
    m_dcSeen = true;
    return m_stored.armedFor != 0;
}

std::optional<WakeSchedule::Stored> WakeSchedule::Arm(std::time_t now, int baseMinutes) {
    if (baseMinutes <= 0) {
        return std::nullopt;
    }
    // The same cut goes on only on a boot the alarm started that has not seen DC input.
    // The kept step is read from a file: past the day's cap it adds nothing, and never
    // overflows.
    const int step =
        StartedByAlarm() && !m_dcSeen ? std::min(std::max(m_stored.step, 0), kMostSteps) + 1 : 0;
    m_stored = {.armedFor = now + static_cast<std::time_t>(Minutes(baseMinutes, step)) * 60,
                .step = step};
    return m_stored;
}

int WakeSchedule::Minutes(int base, int step) {
    long long minutes = base;
    for (int i = 0; i < step && minutes < kMostMinutes; ++i) {
        minutes *= 2;
    }
    return static_cast<int>(std::min<long long>(minutes, kMostMinutes));
}

}  // namespace korvel
