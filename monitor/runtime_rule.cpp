#include "monitor/runtime_rule.h"

#include <algorithm>

namespace korvel {

int RuntimeRule::RunTime(const BatterySnapshot& s) const {
    int minutes = 0;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        if (s.present[i]) {
            minutes += s.values[i].remainingTime;
        }
    }
    // Never later than either figure: a module whose current reads wrong would make the
    // count promise what the packs' own registers do not.
    return m_estimate ? std::min(*m_estimate, minutes) : minutes;
}

bool RuntimeRule::Holds(const BatterySnapshot& s, bool answered) const {
    // Read once, so that both comparisons use the same limit even if SetMinutes runs meanwhile.
    const int minutes = m_minutes.load();
    return minutes > 0 && answered && !s.dcInput && (s.present[0] || s.present[1]) &&
           RunTime(s) < minutes;
}

bool RuntimeRule::Apply(const BatterySnapshot& s, bool answered) {
    m_count = Holds(s, answered) ? m_count + 1 : 0;
    // Equality makes it fire once per run: true at a count of 3, false from 4 on until a failing
    // cycle resets the count.
    return m_count == kCycles;
}

}  // namespace korvel
