#pragma once

#include <atomic>

#include "link/battery_snapshot.h"

namespace korvel {

// Powers the machine off when the packs' run time falls under a set number of minutes
// (--runtime-minutes): the rule holds in a cycle when the module answers without DC input,
// at least one pack is present and the present packs' remaining times add up to less than
// the limit. Three cycles in a row in which it holds call for the power-off, so that one
// odd reading does not.
class RuntimeRule {
public:
    static constexpr int kCycles = 3;

    // 0 switches the rule off.
    void SetMinutes(int minutes) { m_minutes.store(minutes); }
    int Minutes() const { return m_minutes.load(); }

    // Once per cycle; true on the cycle the power-off is called for.
    bool Apply(const BatterySnapshot& s, bool answered);
    // The present packs' remaining time, in minutes.
    static int RunTime(const BatterySnapshot& s);

private:
    bool Holds(const BatterySnapshot& s, bool answered) const;

    std::atomic<int> m_minutes{0};
    int m_count = 0;
};

}  // namespace korvel
