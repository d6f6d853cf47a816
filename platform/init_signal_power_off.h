#pragma once

#include "platform/power_off.h"

namespace korvel {

// The last way, when neither logind nor systemctl could be reached (the bus broker gone, a
// hung service): SIGRTMIN+4 to systemd as process 1, which systemd documents as "enter
// poweroff.target", the same ordered power-off, asked for without any bus.
class InitSignalPowerOff final : public PowerOff {
public:
    PowerOffAnswer Request() override;
};

}  // namespace korvel
