/*
 * Queues events behind a delayed dc-off: Offer passes an event on or holds it, and Due lets the
 * queue go once the deadline is reached. While m_deadline is set, m_held begins with that dc-off,
 * which is what lets a dc-on drop the first entry unchecked.
 */
#include "hooks/dc_off_delay.h"

#include <utility>

namespace korvel::hooks {

std::vector<LogEvent> DcOffDelay::Offer(const LogEvent& event, Clock::time_point now) {
    if (!m_deadline) {
        // With a delay of zero, dc-off passes straight through.
        if (event.kind == EventKind::kDcOff && m_delay > Clock::duration::zero()) {
            m_deadline = now + m_delay;
            m_held = {event};
            return {};
        }
        return {event};
    }
    if (event.kind == EventKind::kDcOn) {
        // The cut was shorter than the delay: neither it nor its end reaches the hook.
        std::vector<LogEvent> rest(std::make_move_iterator(m_held.begin() + 1),
                                   std::make_move_iterator(m_held.end()));
        m_held.clear();
        m_deadline.reset();
        return rest;
    }
    if (event.kind == EventKind::kShutdown) {
        std::vector<LogEvent> all = Release();
        all.push_back(event);
        return all;
    }
    m_held.push_back(event);
    return {};
}

std::vector<LogEvent> DcOffDelay::Due(Clock::time_point now) {
    if (!m_deadline || now < *m_deadline) {
        return {};
    }
    return Release();
}

std::vector<LogEvent> DcOffDelay::Release() {
    m_deadline.reset();
    // The exchange leaves m_held empty for the next dc-off.
    return std::exchange(m_held, {});
}

}  // namespace korvel::hooks
