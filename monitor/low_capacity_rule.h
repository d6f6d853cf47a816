#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "link/battery_snapshot.h"

namespace korvel {

// Powers the machine off before the packs run flat: the rule holds in a cycle when there
// is no DC input, at least one pack is present and every pack the module reported at
// identification is below the threshold (the packs present now, when identification could
// not read which were there). Three cycles in a row in which it holds call for shutdown.
class LowCapacityRule {
public:
    // A lower threshold would let the packs run flat before the power-off; the first
    // start stores the lowest one allowed.
    static constexpr std::int32_t kMinimumThreshold = 5;
    static constexpr std::int32_t kDefaultThreshold = kMinimumThreshold;
    static constexpr int kCycles = 3;

    void SetThreshold(std::int32_t percent) { m_threshold.store(percent); }
    std::int32_t Threshold() const { return m_threshold.load(); }
    // Packs the module reported present at identification.
    void SetReportedPacks(std::array<bool, 2> reported) { m_reported = reported; }

    // Once per cycle; true when the power-off is called for.
    bool Apply(const BatterySnapshot& s);
    int Count() const { return m_count; }

private:
    bool Holds(const BatterySnapshot& s) const;

    std::atomic<std::int32_t> m_threshold{kDefaultThreshold};
    std::array<bool, 2> m_reported{};
    int m_count = 0;
};

}  // namespace korvel
