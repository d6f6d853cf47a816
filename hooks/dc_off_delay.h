#pragma once

#include <optional>
#include <vector>

#include "monitor/log_event.h"
#include "platform/clock.h"

namespace korvel::hooks {

// --on-event-delay, as upssched's timers: dc-off reaches the hook only once the cut has
// lasted the delay, and a cut shorter than that runs neither dc-off nor dc-on. The events
// that follow a held dc-off wait behind it, so the hook still hears them in order; the
// shutdown run never waits (what was held goes first).
class DcOffDelay {
public:
    explicit DcOffDelay(Clock::duration delay) : m_delay(delay) {}

    // The events to give the hook now, in order.
    std::vector<LogEvent> Offer(const LogEvent& event, Clock::time_point now);
    // The held events, once the dc-off has lasted the delay.
    std::vector<LogEvent> Due(Clock::time_point now);
    std::optional<Clock::time_point> Deadline() const { return m_deadline; }

private:
    std::vector<LogEvent> Release();

    Clock::duration m_delay;
    std::optional<Clock::time_point> m_deadline;
    std::vector<LogEvent> m_held;  // the dc-off first
};

}  // namespace korvel::hooks
