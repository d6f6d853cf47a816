#pragma once

#include <ctime>
#include <optional>

namespace korvel {

// When the RTC starts the machine again after a power-off the monitor decided: a machine
// that still has power once it is off (the module kept its output) would otherwise stay off
// when DC input returns. The first alarm comes `baseMinutes` after the power-off; a machine
// the alarm started that finds DC input still off powers off again (its packs are under the
// threshold) with an alarm twice as far, and so on up to a day, so that a long cut costs a
// few short boots rather than one every half hour. DC input seen on starts afresh. Monitor
// thread.
class WakeSchedule {
public:
    // What the last power-off armed, as kept in the state folder.
    struct Stored {
        std::time_t armedFor = 0;  // 0: none
        int step = 0;              // 0 for the first alarm of a cut, then 1, 2, ...
    };
    static constexpr int kMostMinutes = 24 * 60;
    static constexpr int kMostSteps = 16;  // 1 minute doubled 16 times is past a day
    // A boot this close after the alarm's time is taken for the alarm's start.
    static constexpr std::time_t kStartedWithin = 10 * 60;

    WakeSchedule(Stored stored, std::time_t bootedAt) : m_stored(stored), m_bootedAt(bootedAt) {}

    // Whether this boot is the alarm's start.
    bool StartedByAlarm() const;
    // An answered cycle with DC input on: the cut is over. True the first time, when what is
    // kept is to be forgotten.
    bool DcSeen();
    // The alarm for a power-off at `now`, the first of a cut `baseMinutes` later; nothing
    // while the alarm is off (0 minutes).
    std::optional<Stored> Arm(std::time_t now, int baseMinutes);
    // `base` doubled `step` times, at most a day.
    static int Minutes(int base, int step);

private:
    Stored m_stored;
    std::time_t m_bootedAt;
    bool m_dcSeen = false;
};

}  // namespace korvel
