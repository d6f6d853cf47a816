#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace korvel {

// The machine's monotonic clock, whose sleeps end early once Stop() is called, so a thread
// waiting out a poll cycle can be ended at once.
class StoppableClock final : public Clock {
public:
    time_point Now() const override;
    void SleepFor(duration d) override;
    void Stop();

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
};

}  // namespace korvel
