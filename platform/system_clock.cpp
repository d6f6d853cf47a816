/*
 * Reads the steady clock and blocks the calling thread for positive durations; the shared instance
 * is built on first use.
 */
#include "platform/system_clock.h"

#include <thread>

namespace korvel {

Clock::time_point SystemClock::Now() const {
    return std::chrono::steady_clock::now();
}

void SystemClock::SleepFor(duration d) {
    if (d > duration::zero()) {
        std::this_thread::sleep_for(d);
    }
}

SystemClock& SystemClock::Instance() {
    static SystemClock clock;
    return clock;
}

}  // namespace korvel
