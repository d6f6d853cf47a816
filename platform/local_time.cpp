/*
 * Relates instants to what the local zone's clock shows, with localtime_r as the one source of
 * offsets. InstantsShowing tries the offsets around a time, and Repeats counts what it finds.
 */
#include "platform/local_time.h"

#include <algorithm>
#include <cstdio>

namespace korvel {

long LocalTime::OffsetAt(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

std::string LocalTime::OffsetText(long offset) {
    const long magnitude = offset < 0 ? -offset : offset;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60);
    return text;
}

// Any one change of offset lies between the day before and the day after.
std::vector<std::time_t> LocalTime::InstantsShowing(std::time_t wall) {
    std::vector<std::time_t> instants;
    for (const std::time_t probe : {wall - 86400, wall, wall + 86400}) {
        const long offset = OffsetAt(probe);
        // An offset counts only if it holds at the instant it yields. When +02:00 falls back to
        // +01:00 at 01:00 UTC, 02:30 gives 00:30 and 01:30 UTC, and both hold; in a skipped hour
        // neither would.
        const std::time_t t = wall - offset;
        if (OffsetAt(t) == offset &&
            std::find(instants.begin(), instants.end(), t) == instants.end()) {
            instants.push_back(t);
        }
    }
    std::sort(instants.begin(), instants.end());
    return instants;
}

bool LocalTime::Repeats(std::time_t t) {
    return InstantsShowing(t + OffsetAt(t)).size() > 1;
}

}  // namespace korvel
