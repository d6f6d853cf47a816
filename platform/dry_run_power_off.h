#pragma once

#include <cstdio>

#include "platform/power_off.h"

namespace korvel {

// Prints the power-off request instead of making it (--dry-run-poweroff, --simulate): the
// run takes the same path up to this last step.
class DryRunPowerOff final : public PowerOff {
public:
    explicit DryRunPowerOff(std::FILE* out) : m_out(out) {}

    PowerOffAnswer Request() override {
        std::fputs("dry run: power-off requested (planned, not forced); the machine stays on\n",
                   m_out);
        std::fflush(m_out);
        return PowerOffAnswer::Taken("dry run");
    }

private:
    std::FILE* m_out;
};

}  // namespace korvel
