/*
 * Blanks one pack's decoded values and flags in place; the index must be 0 or 1.
 */
#include "link/battery_snapshot.h"

namespace korvel {

void BatterySnapshot::ResetPack(int index) {
    BatteryValues& v = values[index];
    // Not an empty string, which would mean no reading has come yet.
    v.chemistry = "None";
    v.capacity = 0;
    v.voltage = 0;
    v.temperature = 0.0f;
    v.current = 0.0f;
    v.remainingTime = 0;
    v.alarm = 0;
    v.status = 0;
    full[index] = false;
    over60[index] = false;
    capacityLow[index] = false;
    charging[index] = false;
    present[index] = false;
    voltageHigh[index] = false;
    over45[index] = false;
}

}  // namespace korvel
