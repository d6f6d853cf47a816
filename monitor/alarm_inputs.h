#pragma once

#include <array>
#include <cstdint>

#include "monitor/log_event.h"

namespace korvel {

// The copy of the snapshot's flags that the display update hands to the sheet for the
// alarm rules. Until the first update: flags false, classes unknown, no battery, and
// nothing reported.
struct AlarmInputs {
    std::array<bool, 2> full{};
    std::array<bool, 2> capacityLow{};
    std::array<bool, 2> over60{};
    std::array<bool, 2> over45{};
    std::array<bool, 2> present{};
    std::array<bool, 2> charging{};
    std::array<bool, 2> voltageLow{};
    std::array<bool, 2> voltageHigh{};
    std::array<std::int8_t, 2> voltageClass{-1, -1};
    std::array<std::uint16_t, 2> capacity{};
    bool dcInput = false;
    bool noBattery = true;
    // The module answers on an open port: without that the rest says nothing of it.
    bool answering = false;
    // A poll cycle's update handed these over; before the first one nothing is known yet,
    // not even that the module is silent.
    bool reported = false;
    // What an alarm line records: the same readings as every other line of the cycle.
    EventReadings readings{};

    friend bool operator==(const AlarmInputs&, const AlarmInputs&) = default;
};

}  // namespace korvel
