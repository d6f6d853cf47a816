#pragma once

#include <chrono>

#include "platform/clock.h"

namespace korvel {

// Whether the module answers, told once each way. While it does not, the host has no
// protection, yet the pages only show "DC Input Off" and "Battery Off", which read like a
// power cut: a minute without an answer (since the start or the last answer) is worth a
// warning, and the first answer after that warning a notice.
class ModuleReachability {
public:
    static constexpr auto kGrace = std::chrono::minutes(1);

    enum class Change { kNone, kLost, kBack };

    explicit ModuleReachability(Clock::time_point start) : m_lastAnswer(start) {}

    // Once a cycle: whether the module answered in it.
    Change Update(Clock::time_point now, bool answered);

private:
    Clock::time_point m_lastAnswer;
    bool m_lost = false;
};

}  // namespace korvel
