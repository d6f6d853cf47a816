/*
 * Reports the gap between the two clocks' movements since the last call once it exceeds the
 * tolerance; the first call only sets the baseline.
 */
#include "history/clock_step_detector.h"

namespace korvel::history {

std::optional<std::time_t> ClockStepDetector::Observe(std::time_t wall,
                                                      std::chrono::nanoseconds boot) {
    std::optional<std::time_t> step;
    if (m_wall) {
        const auto passed = std::chrono::duration_cast<std::chrono::seconds>(boot - m_boot);
        const std::time_t shift = (wall - *m_wall) - passed.count();
        if (shift > kTolerance || shift < -kTolerance) {
            step = shift;
        }
    }
    // Stored after a step too, so it is reported once.
    m_wall = wall;
    m_boot = boot;
    return step;
}

}  // namespace korvel::history
