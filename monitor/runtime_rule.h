#pragma once

#include <atomic>
#include <optional>

#include "link/battery_snapshot.h"

namespace korvel {

// Powers the machine off when the packs' run time falls under a set number of minutes
// (--runtime-minutes): the rule holds in a cycle when the module answers without DC input,
// at least one pack is present and the run time left is less than the limit. Three cycles
// in a row in which it holds call for the power-off, so that one odd reading does not.
// The run time left is the monitor's own estimate once it has one (counted charge against
// the current: a worn pack's register can promise far more than the pack holds), never more
// than the present packs' remaining times added, which stand alone before it.
class RuntimeRule {
public:
    static constexpr int kCycles = 3;

    // 0 switches the rule off.
    void SetMinutes(int minutes) { m_minutes.store(minutes); }
    int Minutes() const { return m_minutes.load(); }

    // The monitor's estimate for this cycle, in minutes; none while it has none.
    void SetEstimate(std::optional<int> minutes) { m_estimate = minutes; }
    // Once per cycle; true on the cycle the power-off is called for.
    bool Apply(const BatterySnapshot& s, bool answered);
    // The run time left, in minutes: the estimate (at most the present packs' registers
    // added), else the registers.
    int RunTime(const BatterySnapshot& s) const;

private:
    bool Holds(const BatterySnapshot& s, bool answered) const;

    std::atomic<int> m_minutes{0};
    std::optional<int> m_estimate;
    int m_count = 0;
};

}  // namespace korvel
