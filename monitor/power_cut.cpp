/*
 * Notes the time and the present packs' capacities when DC input goes off, and turns them into one
 * line of text when it returns. End uses up the start time, so a second End without a new Begin
 * gives only the plain "DC Input On".
 */
#include "monitor/power_cut.h"

namespace korvel {

void PowerCut::Begin(Clock::time_point at, const BatterySnapshot& s) {
    m_since = at;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        // An absent pack is stored as empty, which also wipes its figure from an earlier cut.
        m_capacity[i] = s.present[i] ? std::optional<int>(s.values[i].capacity) : std::nullopt;
    }
}

std::string PowerCut::End(Clock::time_point at, const BatterySnapshot& s) {
    if (!m_since) {
        return "DC Input On";
    }
    std::string text = "DC Input On after " + Duration(at - *m_since);
    std::string packs;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        // A pack needs both figures, so one fitted or taken out during the cut is left out.
        if (m_capacity[i] && s.present[i]) {
            packs += std::string(packs.empty() ? "; " : ", ") + (i == 0 ? "A " : "B ") +
                     std::to_string(*m_capacity[i]) + " % \u2192 " +
                     std::to_string(s.values[i].capacity) + " %";
        }
    }
    m_since.reset();
    return text + packs;
}

std::string PowerCut::Duration(Clock::duration d) {
    // Fractions are cut off, not rounded, and the units get coarser with length: 760 s gives "12
    // min 40 s", 3725 s gives "1 h 2 min" without its last 5 s.
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace korvel
