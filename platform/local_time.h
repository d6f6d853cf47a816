#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace korvel {

// The local zone's clock around its changes of offset: where it shows a time twice (the
// hour the clocks go back) a time needs its offset to be read.
class LocalTime {
public:
    // Seconds east of UTC at `t`.
    static long OffsetAt(std::time_t t);
    // "+01:00", "-05:30".
    static std::string OffsetText(long offset);
    // The instants at which the local clock shows `wall` (a local time read as if it were
    // UTC): none in a skipped hour, two in a repeated one, oldest first.
    static std::vector<std::time_t> InstantsShowing(std::time_t wall);
    // Whether the local clock shows `t`'s time twice.
    static bool Repeats(std::time_t t);
};

}  // namespace korvel
