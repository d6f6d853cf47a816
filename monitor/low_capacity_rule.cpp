#include "monitor/low_capacity_rule.h"

namespace korvel {

bool LowCapacityRule::Holds(const BatterySnapshot& s) const {
    if (s.dcInput || (!s.present[0] && !s.present[1]) || m_count >= kCycles) {
        return false;
    }
    const bool anyReported = m_reported[0] || m_reported[1];
    const std::int32_t threshold = m_threshold.load();
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        // A pack that no longer answers has its capacity reset to 0 and so counts as low.
        const bool counts = anyReported ? m_reported[i] : s.present[i];
        if (counts && s.values[i].capacity >= threshold) {
            return false;
        }
    }
    return true;
}

bool LowCapacityRule::Apply(const BatterySnapshot& s) {
    m_count = Holds(s) ? m_count + 1 : 0;
    return m_count >= kCycles;
}

}  // namespace korvel
