#include "history/time_spec.h"

#include <charconv>
#include <cstdio>

namespace korvel::history {
namespace {

std::optional<long> Number(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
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
    if (!count || *count > 100L * 366 * 86400 / unit) {
        return std::nullopt;
    }
    return now - *count * unit;
}

std::optional<std::time_t> LocalDate(std::string_view text) {
    // YYYY-MM-DD, then optionally [T ]HH:MM and :SS.
    if (text.size() != 10 && text.size() != 16 && text.size() != 19) {
        return std::nullopt;
    }
    const auto field = [&](std::size_t at, std::size_t length) {
        return Number(text.substr(at, length));
    };
    if (text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    std::tm tm{};
    const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
    std::optional<long> hour = 0, minute = 0, second = 0;
    if (text.size() >= 16) {
        if ((text[10] != 'T' && text[10] != ' ') || text[13] != ':') {
            return std::nullopt;
        }
        hour = field(11, 2);
        minute = field(14, 2);
    }
    if (text.size() == 19) {
        if (text[16] != ':') {
            return std::nullopt;
        }
        second = field(17, 2);
    }
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    tm.tm_year = static_cast<int>(*year) - 1900;
    tm.tm_mon = static_cast<int>(*month) - 1;
    tm.tm_mday = static_cast<int>(*day);
    tm.tm_hour = static_cast<int>(*hour);
    tm.tm_min = static_cast<int>(*minute);
    tm.tm_sec = static_cast<int>(*second);
    tm.tm_isdst = -1;
    const std::tm asked = tm;
    const std::time_t t = std::mktime(&tm);
    // mktime moves 2026-02-31 to March; such a date is refused, not moved.
    if (t == -1 || tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) {
        return std::nullopt;
    }
    return t;
}

}  // namespace

std::optional<std::time_t> TimeSpec::Parse(std::string_view text, std::time_t now) {
    if (const auto ago = Ago(text, now)) {
        return ago;
    }
    return LocalDate(text);
}

// localtime_r for every row of a year is most of an export's time. A zone's offset from
// UTC changes only on a quarter of an hour, so it is looked up once a quarter and the rest
// is arithmetic (gmtime_r reads no zone).
std::string TimeSpec::Iso(std::time_t t) {
    thread_local std::time_t quarterStart = -1;
    thread_local long offset = 0;
    const std::time_t start = t - ((t % 900) + 900) % 900;
    if (start != quarterStart) {
        std::tm local{};
        localtime_r(&start, &local);
        offset = local.tm_gmtoff;
        quarterStart = start;
    }
    const std::time_t shifted = t + offset;
    std::tm local{};
    gmtime_r(&shifted, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace korvel::history
