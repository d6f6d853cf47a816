#pragma once

#include <array>
#include <ctime>
#include <optional>

#include "history/minute_row.h"
#include "link/battery_snapshot.h"
#include "monitor/gauge_figures.h"

namespace korvel::history {

// Folds the cycles (about twelve a minute) into one row a minute. A pack counts as present
// in a minute when it was present in the minute's last cycle that answered; its lowest and
// highest values are taken over the cycles in which it was present.
class MinuteAggregator {
public:
    // A cycle's readings at `now`, and the gauge's figures of that cycle; the finished row
    // when this cycle begins a new minute.
    std::optional<MinuteRow> Add(std::time_t now, const BatterySnapshot& s, bool answering,
                                 const GaugeFigures& gauge = {});
    // The minute being gathered, if any cycle has been added to it (at shutdown).
    std::optional<MinuteRow> Flush();

private:
    void Fold(const BatterySnapshot& s, bool answering, const GaugeFigures& gauge);

    std::optional<MinuteRow> m_row;
    std::array<bool, BatterySnapshot::kPacks> m_seen{};  // present in an answering cycle yet
};

}  // namespace korvel::history
