#pragma once

#include "platform/clock.h"

namespace korvel {

// The monotonic clock of the machine; sleeps really sleep.
class SystemClock final : public Clock {
public:
    time_point Now() const override;
    void SleepFor(duration d) override;

    static SystemClock& Instance();
};

}  // namespace korvel
