#pragma once

#include <array>
#include <optional>
#include <string>

#include "link/battery_snapshot.h"
#include "platform/clock.h"

namespace korvel {

// A cut of DC input as the owner asks of it afterwards: how long it lasted and what it
// took from each pack. Only a cut the module reported counts; a closed port is no cut.
class PowerCut {
public:
    // DC input went off while the module answered.
    void Begin(Clock::time_point at, const BatterySnapshot& s);
    // DC input is back: "DC Input On after 12 min 40 s; A 96 % → 71 %, B 95 % → 68 %", or
    // "DC Input On" with no cut begun.
    std::string End(Clock::time_point at, const BatterySnapshot& s);

    static std::string Duration(Clock::duration d);

    // A cut carried over a restart: begun at `at`, with the packs' capacities then.
    void Restore(Clock::time_point at,
                 const std::array<std::optional<int>, BatterySnapshot::kPacks>& capacity) {
        m_since = at;
        m_capacity = capacity;
    }
    bool Begun() const { return m_since.has_value(); }
    const std::array<std::optional<int>, BatterySnapshot::kPacks>& Capacities() const {
        return m_capacity;
    }

private:
    std::optional<Clock::time_point> m_since;
    std::array<std::optional<int>, BatterySnapshot::kPacks> m_capacity;
};

}  // namespace korvel
