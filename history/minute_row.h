#pragma once

#include <array>
#include <ctime>
#include <optional>

namespace korvel::history {

// One pack over one minute of the history: the last reading, and the lowest and highest
// where a minute's spread matters (capacity, voltage).
struct PackMinute {
    bool present = false;
    int capacity = 0;  // percent
    int capacityMin = 0;
    int capacityMax = 0;
    int voltage = 0;  // mV
    int voltageMin = 0;
    int voltageMax = 0;
    int current = 0;      // mA, positive while charging
    int temperature = 0;  // tenths of a degree Celsius
    int remaining = 0;    // minutes
    // The monitor's gauge at the minute's end, once it has counted the pack: the charge a
    // full pack holds, its health against its first such figure and its equivalent full
    // cycles. Kept a minute at a time, they are the pack's ageing over the months.
    std::optional<int> fullCharge{};  // mAh
    std::optional<int> health{};      // tenths of a percent
    std::optional<int> cycles{};      // hundredths

    friend bool operator==(const PackMinute&, const PackMinute&) = default;
};

// One row a minute: `minute` is the minute's start (seconds since the epoch); DC input is
// unknown for a minute in which the module never answered. `era` counts the steps of the
// wall clock: each step begins a new run of rows on the new time (see ClockStep).
struct MinuteRow {
    std::time_t minute = 0;
    std::optional<bool> dcInput{};
    std::array<PackMinute, 2> packs{};
    int era = 0;

    friend bool operator==(const MinuteRow&, const MinuteRow&) = default;
};

}  // namespace korvel::history
