#pragma once

#include <QColor>

#include <array>
#include <ctime>

namespace korvel {

// What the History window's charts share: each pack's colour, and a time on their axes.
inline const std::array<QColor, 2> kPackColours{QColor(0x1f, 0x5f, 0xbf), QColor(0xe0, 0x7b, 0x10)};

// A time as the charts' time axes count it: milliseconds since the epoch.
inline qreal ChartTime(std::time_t t) {
    return static_cast<qreal>(t) * 1000.0;
}

}  // namespace korvel
