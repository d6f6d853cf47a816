/*
 * Three 8-bit channels, zero by default, compared by value.
 */
#pragma once

#include <cstdint>

namespace korvel {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

}  // namespace korvel
