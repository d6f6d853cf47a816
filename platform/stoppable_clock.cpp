#include "platform/stoppable_clock.h"

namespace korvel {

Clock::time_point StoppableClock::Now() const {
    return std::chrono::steady_clock::now();
}

void StoppableClock::SleepFor(duration d) {
    std::unique_lock lock(m_mutex);
    m_stopped.wait_for(lock, d, [this] { return m_stop; });
}

void StoppableClock::Stop() {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_stopped.notify_all();
}

}  // namespace korvel
