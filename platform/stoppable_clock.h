#pragma once

#include "platform/clock.h"
#include "platform/wake_event.h"

namespace korvel {

// The machine's monotonic clock, whose sleeps end early once Stop() is called, so a thread
// waiting out a poll cycle can be ended at once.
class StoppableClock final : public Clock {
public:
    time_point Now() const override;
    void SleepFor(duration d) override;
    void Stop();

private:
    WakeEvent m_stopped;
};

}  // namespace korvel
