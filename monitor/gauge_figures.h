#pragma once

#include <array>
#include <optional>

namespace korvel {

// What the monitor works out of the packs' readings each cycle, beside what they report:
// power, the charge a full pack holds now (counted, not read), health, cycles and run
// times of its own. A value not known is none, never a zero.
struct PackFigures {
    std::optional<double> powerW;         // voltage × current, positive while charging
    std::optional<double> fullChargeMah;  // the charge a full pack holds, by charge counting
    std::optional<double> health;         // percent of the first such figure of this pack
    double cycles = 0;                    // equivalent full cycles: charge taken out / full
    std::optional<double> runtimeS;       // the monitor's run time to empty, while discharging
    // The run time of the full pack at its usual current, four weeks ahead at its fade.
    std::optional<double> foreseenRuntimeS;
    enum class Replace { kNo, kWorn, kRunTime };
    Replace replace = Replace::kNo;  // due for replacement: its health, or its run time ahead
};

struct GaugeFigures {
    std::array<PackFigures, 2> packs;
    std::optional<double> powerW;           // both packs' power added
    std::optional<double> loadW;            // what the packs give the load, without DC input
    std::optional<double> runtimeS;         // the module's, both packs sharing the load
    std::optional<double> runtimeOnePackS;  // if either pack failed now: the shorter
    int packsBad = 0;                       // packs whose replacement is advised
};

}  // namespace korvel
