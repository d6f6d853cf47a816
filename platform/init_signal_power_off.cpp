#include "platform/init_signal_power_off.h"

#include <signal.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvel {

PowerOffAnswer InitSignalPowerOff::Request() {
    constexpr const char* kWay = "SIGRTMIN+4 to systemd";
    // Another init may give the signal another meaning, or none.
    if (sd_booted() <= 0) {
        return PowerOffAnswer::Refused(kWay, "process 1 is not systemd");
    }
    if (::kill(1, SIGRTMIN + 4) != 0) {
        return PowerOffAnswer::Refused(kWay, std::strerror(errno));
    }
    return PowerOffAnswer::Taken(kWay);
}

}  // namespace korvel
