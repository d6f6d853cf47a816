#pragma once

#include <array>
#include <cstdint>

#include "link/command_set.h"

namespace korvel {

// The raw reply bytes of one pack's poll, laid out as kPollCommands says, with one
// reply-ok flag per register read. Never cleared: a failed reply keeps the bytes of the
// last good one.
struct BatteryRegisters {
    std::array<std::uint8_t, 16> bytes{};
    std::array<bool, kPollCommands.size()> ok{};
};

}  // namespace korvel
