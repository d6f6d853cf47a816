#pragma once

#include <array>
#include <optional>
#include <string>

#include "link/battery_snapshot.h"
#include "platform/clock.h"

namespace korvel {

// A cut of DC input as the owner asks of it afterwards: how long it lasted and what it
// took from each pack, in capacity and in energy (each cycle's voltage times current, added
// over the cut). Only a cut the module reported counts; a closed port is no cut.
class PowerCut {
public:
    // DC input went off while the module answered.
    void Begin(Clock::time_point at, const BatterySnapshot& s);
    // A cycle of the cut: what each discharging pack gave since the last.
    void Sample(Clock::time_point at, const BatterySnapshot& s);
    // DC input is back: "DC Input On after 12 min 40 s; A 96 % → 71 % (10.2 Wh), B 95 % →
    // 68 % (10.9 Wh)", or "DC Input On" with no cut begun. The energy is left out where it is
    // not known whole (a cut carried over a restart) or none was drawn.
    std::string End(Clock::time_point at, const BatterySnapshot& s);

    static std::string Duration(Clock::duration d);

    // A cut carried over a restart: begun at `at`, with the packs' capacities then.
    void Restore(Clock::time_point at,
                 const std::array<std::optional<int>, BatterySnapshot::kPacks>& capacity) {
        m_since = at;
        m_capacity = capacity;
        m_energyWh = {};
        m_energyKnown = false;
        m_lastSample.reset();
    }
    bool Begun() const { return m_since.has_value(); }
    const std::array<std::optional<int>, BatterySnapshot::kPacks>& Capacities() const {
        return m_capacity;
    }

private:
    std::optional<Clock::time_point> m_since;
    std::array<std::optional<int>, BatterySnapshot::kPacks> m_capacity;
    std::array<double, BatterySnapshot::kPacks> m_energyWh{};
    std::array<double, BatterySnapshot::kPacks> m_lastPowerW{};
    std::optional<Clock::time_point> m_lastSample;
    bool m_energyKnown = false;
};

}  // namespace korvel
