#pragma once

#include "platform/rgb.h"

namespace korvel::colours {

inline constexpr Rgb kWarningText{255, 100, 100};  // red
inline constexpr Rgb kValueText{64, 0, 128};       // dark violet

}  // namespace korvel::colours
