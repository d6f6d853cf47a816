#pragma once

#include <atomic>
#include <optional>

#include "link/battery_snapshot.h"
#include "platform/clock.h"

namespace korvel {

// Powers the machine off after a set time on battery (--on-battery-minutes), so that
// databases and virtual machines stop while there is charge left. The time runs from the
// first answered cycle without DC input; an answered cycle with DC input ends it. A module
// that stops answering neither ends the cut nor decides: its silence says nothing of the
// mains, and the rule speaks again at the next answered cycle.
class OnBatteryRule {
public:
    enum class Verdict {
        kNone,
        kWarn,  // a minute before the power-off, once a cut
        kFire,  // once a cut
    };

    // 0 switches the rule off.
    void SetMinutes(int minutes) { m_minutes.store(minutes); }
    int Minutes() const { return m_minutes.load(); }

    // Once per cycle.
    Verdict Apply(Clock::time_point now, const BatterySnapshot& s, bool answered);
    // How long the machine has been on battery, as of `now`; nothing on DC input.
    std::optional<Clock::duration> OnBatteryFor(Clock::time_point now) const;

private:
    std::atomic<int> m_minutes{0};
    std::optional<Clock::time_point> m_since;
    bool m_warned = false;
    bool m_fired = false;
};

}  // namespace korvel
