#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace korvel {

// A clock whose sleeps end early once Stop() is called, so a thread waiting out a poll
// cycle can be ended at once. Time itself comes from the wrapped clock.
class StoppableClock final : public Clock {
public:
    explicit StoppableClock(Clock& base) : m_base(base) {}

    time_point Now() const override { return m_base.Now(); }
    void SleepFor(duration d) override;
    void Stop();

private:
    Clock& m_base;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
};

}  // namespace korvel
