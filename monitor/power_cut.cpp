/*
 * Measures one cut of DC input and words its outcome. Begin notes the starting capacities and
 * power, Sample adds up the energy between two calls, and End compares the capacities, builds the
 * line and closes the cut. A cut taken over through Restore has a start and capacities but no
 * samples, so its line carries no energy.
 */
#include "monitor/power_cut.h"

#include <cstdio>

namespace korvel {

namespace {

// What a pack gives the load, in watts: none while it charges or is away.
double Given(const BatterySnapshot& s, int i) {
    // Current below zero is discharge: 16000 mV at -1500 mA gives 16.0 * 1.5 = 24 W.
    if (!s.present[i] || s.values[i].current >= 0) {
        return 0;
    }
    return s.values[i].voltage / 1000.0 * (-s.values[i].current / 1000.0);
}

}  // namespace

void PowerCut::Begin(Clock::time_point at, const BatterySnapshot& s) {
    m_since = at;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        m_capacity[i] = s.present[i] ? std::optional<int>(s.values[i].capacity) : std::nullopt;
        m_lastPowerW[i] = Given(s, i);
    }
    m_energyWh = {};
    m_energyKnown = true;
    m_lastSample = at;
}

void PowerCut::Sample(Clock::time_point at, const BatterySnapshot& s) {
    // After Restore there is no last sample, so no span to add; a time earlier than the last
    // sample would subtract energy.
    if (!m_since || !m_lastSample || at <= *m_lastSample) {
        return;
    }
    const double hours =
        std::chrono::duration<double, std::ratio<3600>>(at - *m_lastSample).count();
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        const double power = Given(s, i);
        // The mean of both powers over the span: 20 W, then 24 W 5 s later, adds 22 * 5 / 3600,
        // about 0.03 Wh.
        m_energyWh[i] += (m_lastPowerW[i] + power) / 2.0 * hours;
        m_lastPowerW[i] = power;
    }
    m_lastSample = at;
}

std::string PowerCut::End(Clock::time_point at, const BatterySnapshot& s) {
    if (!m_since) {
        return "DC Input On";
    }
    std::string text = "DC Input On after " + Duration(at - *m_since);
    std::string packs;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        if (m_capacity[i] && s.present[i]) {
            packs += std::string(packs.empty() ? "; " : ", ") + (i == 0 ? "A " : "B ") +
                     std::to_string(*m_capacity[i]) + " % \u2192 " +
                     std::to_string(s.values[i].capacity) + " %";
            // Less than this would print as 0.0 Wh.
            if (m_energyKnown && m_energyWh[i] >= 0.05) {
                char energy[32];
                std::snprintf(energy, sizeof energy, " (%.1f Wh)", m_energyWh[i]);
                packs += energy;
            }
        }
    }
    // With the start cleared, a second End gives the plain line.
    m_since.reset();
    m_lastSample.reset();
    return text + packs;
}

std::string PowerCut::Duration(Clock::duration d) {
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    // Seconds are dropped from an hour on: 3725 s gives "1 h 2 min".
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace korvel
