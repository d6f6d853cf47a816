#pragma once

#include <chrono>

namespace korvel {

// Every wait of the link and the monitor goes through a Clock, so that tests can run a
// five-second poll cycle or a one-minute port scan on virtual time.
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point Now() const = 0;
    virtual void SleepFor(duration d) = 0;
    // Brings the clock to `t`, where a test drives it; the machine's clocks run by
    // themselves and ignore it.
    virtual void AdvanceTo(time_point /*t*/) {}
};

}  // namespace korvel
