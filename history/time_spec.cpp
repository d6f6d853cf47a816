/*
 * Turns command-line text into a point in time, and a point in time into ISO text. Parse tries a
 * duration first and a date second; a helper that can't read its whole text returns nothing, and
 * the refusal passes up to the caller. A date is first computed as if its fields were UTC, then
 * corrected by the offset given or by the local zone's.
 */
#include "history/time_spec.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/local_time.h"

namespace korvel::history {
namespace {

std::optional<long> Number(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end is compared too: "12x"
    // is refused, not read as 12.
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::time_t> Ago(std::string_view text, std::time_t now) {
    if (text.size() < 2) {
        return std::nullopt;
    }
    long unit = 0;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        case 'w':
            unit = 7 * 86400;
            break;
        default:
            return std::nullopt;
    }
    const auto count = Number(text.substr(0, text.size() - 1));
    // The limit is divided rather than the count multiplied, so a huge count is refused before the
    // product is formed. For 'd' up to 36600 pass, for 'w' up to 5228.
    if (!count || *count > 100L * 366 * 86400 / unit) {
        return std::nullopt;
    }
    return now - *count * unit;
}

// "Z", "+01:00", "-0500", "+01": seconds east of UTC.
std::optional<long> Offset(std::string_view text) {
    if (text == "Z" || text == "z") {
        return 0;
    }
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) {
        return std::nullopt;
    }
    const auto hours = Number(text.substr(1, 2));
    std::optional<long> minutes = 0;
    if (text.size() == 6 && text[3] == ':') {
        minutes = Number(text.substr(4, 2));
    } else if (text.size() == 5) {
        minutes = Number(text.substr(3, 2));
    } else if (text.size() != 3) {
        return std::nullopt;
    }
    if (!hours || !minutes || *hours > 23 || *minutes > 59) {
        return std::nullopt;
    }
    // "-0530" gives 5 * 3600 + 30 * 60 = 19800, returned as -19800; the sign covers hours and
    // minutes alike.
    const long offset = *hours * 3600 + *minutes * 60;
    return text[0] == '-' ? -offset : offset;
}

std::string Fields(const std::tm& tm) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::optional<std::time_t> DateTime(std::string_view text, std::string* note) {
    // YYYY-MM-DD, then optionally [T ]HH:MM and :SS, then optionally an offset.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    // `end` is where the date and time stop: 10, 16 or 19. In "2026-12-16T14:05+01:00" character
    // 16 is no colon, so it is 16 and the rest is read as the offset.
    std::size_t end = 10;
    if (text.size() >= 16 && (text[10] == 'T' || text[10] == ' ') && text[13] == ':') {
        end = text.size() >= 19 && text[16] == ':' ? 19 : 16;
    }
    std::optional<long> offset;
    if (end < text.size()) {
        offset = Offset(text.substr(end));
        // An offset needs a time before it: "2026-12-16Z" is refused.
        if (!offset || end == 10) {
            return std::nullopt;
        }
    }
    const auto field = [&](std::size_t at, std::size_t length) {
        return Number(text.substr(at, length));
    };
    const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
    // A part left out counts as 0, so a bare date means midnight, while one that is there but
    // unreadable is empty and refused below.
    const auto hour = end >= 16 ? field(11, 2) : 0;
    const auto minute = end >= 16 ? field(14, 2) : 0;
    const auto second = end == 19 ? field(17, 2) : 0;
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = static_cast<int>(*year) - 1900;
    tm.tm_mon = static_cast<int>(*month) - 1;
    tm.tm_mday = static_cast<int>(*day);
    tm.tm_hour = static_cast<int>(*hour);
    tm.tm_min = static_cast<int>(*minute);
    tm.tm_sec = static_cast<int>(*second);
    // timegm normalizes its argument in place, so the fields as typed are kept for the check below
    // and for the notes.
    const std::tm asked = tm;
    const std::time_t wall = timegm(&tm);
    // timegm moves 2026-02-31 to March; such a date is refused, not moved.
    if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) {
        return std::nullopt;
    }
    if (offset) {
        // The offset is east of UTC, hence subtracted: 14:05 at +01:00 is 13:05 UTC.
        return wall - *offset;
    }
    const auto instants = LocalTime::InstantsShowing(wall);
    if (instants.size() == 1) {
        return instants.front();
    }
    if (!instants.empty()) {
        if (note != nullptr) {
            *note = Fields(asked) + " happens twice here; the first, " +
                    TimeSpec::Iso(instants.front()) + ", is used (give an offset for the other, " +
                    TimeSpec::Iso(instants.back()) + ")";
        }
        return instants.front();
    }
    // A skipped time: the clock read it with the offset it had before the change.
    const std::time_t t = wall - LocalTime::OffsetAt(wall - 86400);
    if (note != nullptr) {
        *note = Fields(asked) + " never happens here (the clocks skip it); " + TimeSpec::Iso(t) +
                " is used";
    }
    // Where clocks jump from 02:00 at +01:00 to 03:00 at +02:00, a skipped 02:30 becomes 01:30
    // UTC, which the clock shows as 03:30.
    return t;
}

}  // namespace

std::optional<std::time_t> TimeSpec::Parse(std::string_view text, std::time_t now,
                                           std::string* note) {
    if (const auto ago = Ago(text, now)) {
        return ago;
    }
    return DateTime(text, note);
}

// localtime_r for every row of a year is most of an export's time. A zone's offset from
// UTC changes only on a quarter of an hour, so it is looked up once a quarter and the rest
// is arithmetic (gmtime_r reads no zone). A changed TZ is a new zone.
std::string TimeSpec::Iso(std::time_t t) {
    // Each thread keeps its own cache, so no lock is needed. -1 is no multiple of 900 and so
    // matches no quarter: the first call looks the offset up.
    thread_local std::time_t quarterStart = -1;
    thread_local std::string zone;
    thread_local long offset = 0;
    thread_local std::string offsetText;
    const std::time_t start = t - ((t % 900) + 900) % 900;
    const char* tz = std::getenv("TZ");
    if (start != quarterStart || zone != (tz == nullptr ? "" : tz)) {
        offset = LocalTime::OffsetAt(start);
        offsetText = LocalTime::OffsetText(offset);
        quarterStart = start;
        zone = tz == nullptr ? "" : tz;
    }
    // Moving the instant by the offset makes gmtime_r produce the local fields.
    const std::time_t shifted = t + offset;
    std::tm local{};
    gmtime_r(&shifted, &local);
    return Fields(local) + offsetText;
}

}  // namespace korvel::history
