#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::history {

// A point in time as the command line gives it: a duration back from now ("90s", "30m",
// "12h", "7d", "2w") or a local date and time ("2026-12-16", "2026-12-16T14:05",
// "2026-12-16T14:05:30", a blank instead of the T).
class TimeSpec {
public:
    static std::optional<std::time_t> Parse(std::string_view text, std::time_t now);
    // "2026-12-16T14:05:00", local time.
    static std::string Iso(std::time_t t);
};

}  // namespace korvel::history
