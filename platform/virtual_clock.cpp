/*
 * Keeps time as an atomic tick count added to kStart, which moves only when a caller advances it.
 */
#include "platform/virtual_clock.h"

namespace korvel {

Clock::time_point VirtualClock::Now() const {
    return kStart + duration(m_ticks.load());
}

void VirtualClock::SleepFor(duration d) {
    Advance(d);
}

void VirtualClock::Advance(duration d) {
    if (d > duration::zero()) {
        m_ticks.fetch_add(d.count());
    }
}

void VirtualClock::AdvanceTo(time_point t) {
    const auto target = (t - kStart).count();
    auto current = m_ticks.load();
    // A failed exchange reloads `current`, so a concurrent advance past the target ends the loop
    // and time never goes back.
    while (target > current && !m_ticks.compare_exchange_weak(current, target)) {
    }
}

}  // namespace korvel
