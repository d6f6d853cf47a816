#pragma once

#include "platform/power_off.h"

namespace korvel {

// Power-off through logind on the system bus: CanPowerOff, then PowerOff(false), which
// shuts the machine down in order (services stopped, file systems synced) without
// forcing it and without asking the user.
class LogindPowerOff final : public PowerOff {
public:
    bool EnableShutdownPrivilege() override;
    bool RequestPowerOff() override;
};

}  // namespace korvel
