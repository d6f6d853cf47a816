#pragma once

#include "platform/rgb.h"

namespace korvel::colours {

inline constexpr Rgb kWarningText{255, 100, 100};  // red
inline constexpr Rgb kValueText{64, 0, 128};       // dark violet
inline constexpr Rgb kPanel{247, 251, 252};
inline constexpr Rgb kIndicatorTransparent{255, 0, 255};

}  // namespace korvel::colours
