/*
 * Turns each cycle's answer into at most one change: kLost once the silence reaches a minute,
 * kBack at the first answer after that.
 */
#include "monitor/module_reachability.h"

namespace korvel {

ModuleReachability::Change ModuleReachability::Update(Clock::time_point now, bool answered) {
    if (answered) {
        m_lastAnswer = now;
        if (m_lost) {
            m_lost = false;
            return Change::kBack;
        }
        return Change::kNone;
    }
    if (!m_lost && now - m_lastAnswer >= kGrace) {
        m_lost = true;
        return Change::kLost;
    }
    return Change::kNone;
}

}  // namespace korvel
