#pragma once

#include <array>
#include <ctime>
#include <vector>

#include "history/minute_row.h"

namespace korvel::history {

// What the History window draws from a stretch of minutes: each pack's capacity as lines
// that break where the pack was absent, the module silent or minutes are missing, and the
// cuts of DC input.
struct ChartData {
    struct Point {
        std::time_t time;
        int capacity;
        friend bool operator==(const Point&, const Point&) = default;
    };
    using Line = std::vector<Point>;
    struct Outage {
        std::time_t start;  // the first minute without DC input
        std::time_t end;    // the first minute with it again, or the last minute seen
        bool ongoing;       // DC input had not returned by the last minute
        friend bool operator==(const Outage&, const Outage&) = default;
    };

    std::array<std::vector<Line>, 2> packs;
    std::vector<Outage> outages;

    // `rows` oldest first, as the store gives them.
    static ChartData From(const std::vector<MinuteRow>& rows);
};

}  // namespace korvel::history
