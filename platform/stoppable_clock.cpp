#include "platform/stoppable_clock.h"

#include "platform/virtual_clock.h"

namespace korvel {

void StoppableClock::SleepFor(duration d) {
    if (dynamic_cast<VirtualClock*>(&m_base) != nullptr) {
        m_base.SleepFor(d);
        return;
    }
    std::unique_lock lock(m_mutex);
    m_stopped.wait_for(lock, d, [this] { return m_stop; });
}

void StoppableClock::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
}


}  // namespace korvel
