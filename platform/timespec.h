#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>

namespace korvel {

// A wait as ppoll and friends take it; a wait already past is no wait at all.
inline timespec ToTimespec(std::chrono::steady_clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::max(d, std::chrono::steady_clock::duration::zero()))
                        .count();
    return timespec{.tv_sec = static_cast<time_t>(ns / 1000000000),
                    .tv_nsec = static_cast<long>(ns % 1000000000)};
}

}  // namespace korvel
