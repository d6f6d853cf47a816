#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::history {

// A point in time as the command line gives it: a duration back from now ("90s", "30m",
// "12h", "7d", "2w") or a date and time ("2026-12-16", "2026-12-16T14:05",
// "2026-12-16T14:05:30", a blank instead of the T), local unless it ends in an offset
// ("Z", "+01:00", "-0500").
class TimeSpec {
public:
    // A local time the clock shows twice (the hour a zone's clocks go back) is the first of
    // the two; one it never shows (the hour they skip) is read with the offset before the
    // change. Either way `note`, if given, says so.
    static std::optional<std::time_t> Parse(std::string_view text, std::time_t now,
                                            std::string* note = nullptr);
    // "2026-12-16T14:05:00+01:00": local time with its offset from UTC.
    static std::string Iso(std::time_t t);
};

}  // namespace korvel::history
