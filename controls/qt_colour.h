#pragma once

#include <QColor>

#include "platform/rgb.h"

namespace korvel {

// The core's colours as Qt takes them.
inline QColor ToQColor(Rgb colour) {
    return QColor(colour.r, colour.g, colour.b);
}

}  // namespace korvel
