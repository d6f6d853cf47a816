/*
 * Integrates a pack's current into a signed running charge and measures spans of it between
 * capacity steps. In Add the first step sets the anchor and later ones move the span's end, until
 * a turn of the current, a gap or Break closes it through End. Running and End both rely on
 * Measured, so they apply the same conditions. The charge totals carry on from one span to the
 * next.
 */
#include "monitor/charge_counter.h"

#include <cmath>
#include <cstdlib>

namespace korvel {
namespace {

int DirectionOf(double currentMa) {
    if (currentMa > ChargeCounter::kFlowMa) {
        return 1;
    }
    return currentMa < -ChargeCounter::kFlowMa ? -1 : 0;
}

}  // namespace

std::optional<ChargeCounter::Span> ChargeCounter::Add(Clock::time_point at, int capacity,
                                                      double currentMa) {
    std::optional<Span> ended;
    if (m_last && (at < m_last->at || at - m_last->at > kLongestGap)) {
        // What flowed in the gap is not known: the span ends at its last step.
        ended = End();
        m_last.reset();
        m_lastStepChargeMah.reset();
    }
    const int direction = DirectionOf(currentMa);
    if (m_last) {
        const double hours =
            std::chrono::duration<double, std::ratio<3600>>(at - m_last->at).count();
        // The mean of both readings over the interval: -1000 then -1200 mA across 18 s (0.005 h)
        // adds -5.5 mAh.
        const double charge = (m_last->currentMa + currentMa) / 2.0 * hours;
        m_chargeMah += charge;
        if (charge < 0) {
            m_dischargedMah -= charge;
        }
        // Checked before the step below, so a step on the turning reading anchors the new span
        // instead of stretching the old one. A rest (direction 0) ends nothing.
        if (m_anchor && m_anchor->direction != 0 && direction != 0 &&
            direction != m_anchor->direction) {
            ended = End();
        }
        if (capacity != m_last->capacity) {
            m_lastStepChargeMah = m_chargeMah;
            m_lastStepCapacity = capacity;
            if (!m_anchor) {
                m_anchor =
                    Anchor{.capacity = capacity, .chargeMah = m_chargeMah, .direction = direction};
            } else {
                // An anchor set at rest takes its direction from a later step; until then Measured
                // gives nothing.
                if (m_anchor->direction == 0) {
                    m_anchor->direction = direction;
                }
                m_stepChargeMah = m_chargeMah;
                m_stepCapacity = capacity;
                m_stepped = true;
            }
        }
    }
    m_last = Reading{.at = at, .capacity = capacity, .currentMa = currentMa};
    return ended;
}

std::optional<double> ChargeCounter::SinceStepMah() const {
    if (!m_lastStepChargeMah) {
        return std::nullopt;
    }
    return m_chargeMah - *m_lastStepChargeMah;
}

std::optional<ChargeCounter::Span> ChargeCounter::Break() {
    // Without a last reading, the next Add integrates nothing across the break.
    m_last.reset();
    m_lastStepChargeMah.reset();
    return End();
}

std::optional<ChargeCounter::Span> ChargeCounter::Running() const {
    return Measured();
}

std::optional<ChargeCounter::Span> ChargeCounter::Measured() const {
    if (!m_anchor || !m_stepped || m_anchor->direction == 0) {
        return std::nullopt;
    }
    const int rise = m_stepCapacity - m_anchor->capacity;
    const double charge = m_stepChargeMah - m_anchor->chargeMah;
    // The reading and the current must agree on the direction: a pack whose reading rises
    // while it discharges tells nothing of its charge.
    if (std::abs(rise) < kMinPoints || (rise > 0) != (m_anchor->direction > 0) ||
        (charge > 0) != (rise > 0)) {
        return std::nullopt;
    }
    // From 90 % down to 60 % with -1500 mAh counted: 1500 * 100 / 30 = 5000 mAh.
    return Span{.fullChargeMah = std::abs(charge) * 100.0 / std::abs(rise),
                .points = std::abs(rise),
                .charging = rise > 0};
}

std::optional<ChargeCounter::Span> ChargeCounter::End() {
    // Measured needs the anchor, so it runs before the reset.
    const std::optional<Span> span = Measured();
    m_anchor.reset();
    m_stepped = false;
    return span;
}

}  // namespace korvel
