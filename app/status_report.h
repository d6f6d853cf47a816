#pragma once

#include <array>
#include <string>

#include "link/battery_snapshot.h"

namespace korvel {

// The decoded state as "name: value" lines, one a line, in the manner of the familiar
// UPS status tools: stable dotted names, plain numbers in the units the names give.
class StatusReport {
public:
    struct Source {
        std::string portName;    // "COM1"
        std::string devicePath;  // what the port map opened
        std::array<bool, BatterySnapshot::kPacks> alive{};
    };

    static std::string Format(const Source& source, const BatterySnapshot& snapshot);
};

}  // namespace korvel
