#pragma once

#include "link/battery_poller.h"

namespace korvel::test {

// One cycle's worth of module work: both polls, then the decodes of the packs that answer.
inline void PollCycle(BatteryPoller& poller) {
    poller.PollBattery(0);
    poller.PollBattery(1);
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        if (poller.Alive(i)) {
            poller.DecodeBattery(i);
        }
    }
}

}  // namespace korvel::test
