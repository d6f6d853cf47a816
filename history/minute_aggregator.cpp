/*
 * Gathers readings into one open row, m_row, and hands it over when a reading from another minute
 * arrives or Flush is called. Add picks the row, then Fold overwrites its last values and widens
 * its ranges; m_seen says which packs have a range yet and is reset with each new row.
 */
#include "history/minute_aggregator.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvel::history {
namespace {

// Rounds down for negative times too: 125 gives 120, -1 gives -60.
std::time_t MinuteOf(std::time_t t) {
    return t - ((t % 60) + 60) % 60;
}

std::optional<int> Rounded(std::optional<double> value, double scale) {
    if (!value) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(*value * scale));
}

}  // namespace

std::optional<MinuteRow> MinuteAggregator::Add(std::time_t now, const BatterySnapshot& s,
                                               bool answering, const GaugeFigures& gauge) {
    std::optional<MinuteRow> finished;
    // A clock set back ends the minute as well; skipped minutes get no row.
    if (m_row && m_row->minute != MinuteOf(now)) {
        finished = std::move(m_row);
        // A moved-from optional still holds a value, so it must be emptied.
        m_row.reset();
    }
    if (!m_row) {
        m_row = MinuteRow{.minute = MinuteOf(now)};
        m_seen = {};
    }
    Fold(s, answering, gauge);
    return finished;
}

std::optional<MinuteRow> MinuteAggregator::Flush() {
    return std::exchange(m_row, std::nullopt);
}

void MinuteAggregator::Fold(const BatterySnapshot& s, bool answering, const GaugeFigures& gauge) {
    if (!answering) {
        return;
    }
    m_row->dcInput = s.dcInput;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        PackMinute& p = m_row->packs[i];
        const BatteryValues& v = s.values[i];
        // Only the flag changes: a pack that returns within the minute continues its earlier
        // range.
        if (!s.present[i]) {
            p.present = false;
            continue;
        }
        const int capacity = v.capacity;
        const int voltage = v.voltage;
        // The first reading starts the range; otherwise the default 0 would remain the minimum.
        if (!m_seen[i]) {
            p.capacityMin = p.capacityMax = capacity;
            p.voltageMin = p.voltageMax = voltage;
            m_seen[i] = true;
        }
        p.present = true;
        p.capacity = capacity;
        p.capacityMin = std::min(p.capacityMin, capacity);
        p.capacityMax = std::max(p.capacityMax, capacity);
        p.voltage = voltage;
        p.voltageMin = std::min(p.voltageMin, voltage);
        p.voltageMax = std::max(p.voltageMax, voltage);
        p.current = static_cast<int>(std::lround(v.current));
        // Tenths: 25.34 becomes 253.
        p.temperature = static_cast<int>(std::lround(v.temperature * 10.0f));
        p.remaining = v.remainingTime;
        const PackFigures& f = gauge.packs[i];
        p.fullCharge = Rounded(f.fullChargeMah, 1);
        p.health = Rounded(f.health, 10);
        p.cycles = f.fullChargeMah ? Rounded(f.cycles, 100) : std::nullopt;
    }
}

}  // namespace korvel::history
