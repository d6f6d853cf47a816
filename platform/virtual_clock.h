#pragma once

#include <atomic>

#include "platform/clock.h"

namespace korvel {

// Test time: SleepFor moves the clock forward at once. Starts at an arbitrary fixed
// point so that nothing can mistake it for the machine's clock.
class VirtualClock final : public Clock {
public:
    time_point Now() const override;
    void SleepFor(duration d) override;

    void Advance(duration d);
    void AdvanceTo(time_point t) override;

private:
    static constexpr time_point kStart = time_point(std::chrono::hours(1000));
    std::atomic<duration::rep> m_ticks{0};
};

}  // namespace korvel
