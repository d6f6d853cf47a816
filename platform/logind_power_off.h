#pragma once

#include <string>

#include "platform/expected.h"
#include "platform/power_off.h"

namespace korvel {

// Power-off through logind on the system bus: CanPowerOff must answer "yes" (a
// "challenge" would ask a user, which no one answers unattended), then PowerOff(false)
// shuts the machine down in order (services stopped, file systems synced) without forcing
// it and without asking the user.
class LogindPowerOff final : public PowerOff {
public:
    PowerOffAnswer Request() override;
    // logind's CanPowerOff answer ("yes", "challenge", "no", "na"), or why there is none.
    static Expected<std::string> CanPowerOff();
};

}  // namespace korvel
