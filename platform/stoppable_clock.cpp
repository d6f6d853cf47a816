/*
 * A sleep is a wait on a flag that Stop() sets for good.
 */
#include "platform/stoppable_clock.h"

namespace korvel {

Clock::time_point StoppableClock::Now() const {
    return std::chrono::steady_clock::now();
}

void StoppableClock::SleepFor(duration d) {
    // A negative wait would last until Stop().
    if (d > duration::zero()) {
        m_stopped.WaitFor(d);
    }
}

void StoppableClock::Stop() {
    m_stopped.Set();
}

}  // namespace korvel
