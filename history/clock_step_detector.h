#pragma once

#include <chrono>
#include <ctime>
#include <optional>

namespace korvel::history {

// Tells a step of the wall clock (set by hand, by NTP at boot, a board without a real-time
// clock starting at 1970) from time passing: between two readings the wall clock and the
// boot clock, which counts suspended time too, move alike unless the wall clock was set.
class ClockStepDetector {
public:
    // More than a reading's rounding and a slewing clock's drift between two cycles.
    static constexpr std::time_t kTolerance = 5;

    // A reading of both clocks; the step since the previous reading, in seconds the wall
    // clock moved beyond the time passed (negative: back), if there was one.
    std::optional<std::time_t> Observe(std::time_t wall, std::chrono::nanoseconds boot);

private:
    std::optional<std::time_t> m_wall;
    std::chrono::nanoseconds m_boot{};
};

}  // namespace korvel::history
