/*
 * Measures one stretch on battery and turns its length into a warning and a power-off verdict,
 * each given at most once until DC input returns.
 */
#include "monitor/on_battery_rule.h"

namespace korvel {

OnBatteryRule::Verdict OnBatteryRule::Apply(Clock::time_point now, const BatterySnapshot& s,
                                            bool answered) {
    if (!answered) {
        return Verdict::kNone;
    }
    if (s.dcInput) {
        m_since.reset();
        m_warned = false;
        m_fired = false;
        return Verdict::kNone;
    }
    // The start is kept even while the rule is off, so minutes set during a cut count from its
    // beginning.
    if (!m_since) {
        m_since = now;
    }
    const int minutes = m_minutes.load();
    if (minutes <= 0 || m_fired) {
        return Verdict::kNone;
    }
    const Clock::duration onBattery = now - *m_since;
    if (onBattery >= std::chrono::minutes(minutes)) {
        m_fired = true;
        return Verdict::kFire;
    }
    // With 10 minutes the warning is due from 9; with 1 it would be due at once, so none is given.
    if (minutes > 1 && !m_warned && onBattery >= std::chrono::minutes(minutes - 1)) {
        m_warned = true;
        return Verdict::kWarn;
    }
    return Verdict::kNone;
}

std::optional<Clock::duration> OnBatteryRule::OnBatteryFor(Clock::time_point now) const {
    return m_since ? std::optional<Clock::duration>(now - *m_since) : std::nullopt;
}

}  // namespace korvel
