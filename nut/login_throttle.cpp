/*
 * Counts failed logins per address and works out, from the time of the last one, whether to log it
 * and how long the next attempt waits. It keeps no clock or lock of its own: the caller passes
 * `now`.
 */
#include "nut/login_throttle.h"

#include <algorithm>

namespace korvel::nut {

LoginThrottle::Failure LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
    // A known address needs no room.
    if (m_addresses.size() >= kAddresses && !m_addresses.contains(address)) {
        Forget(now);
    }
    Address& a = m_addresses[address];
    if (now - a.last > kMemory) {
        a.failures = 0;
    }
    ++a.failures;
    a.last = now;
    if (a.saidOnce && now - a.said < kSayEvery) {
        ++a.unsaid;
        return {.say = false, .unsaid = a.unsaid};
    }
    // Copied before the count is cleared, so the line reports what went unsaid: failures at 0, 0.2
    // and 0.4 s say the first, and one at 1.4 s is said with unsaid 2.
    const Failure failure{.say = true, .unsaid = a.unsaid};
    a.said = now;
    a.saidOnce = true;
    a.unsaid = 0;
    return failure;
}

LoginThrottle::Clock::time_point LoginThrottle::HeldUntil(const std::string& address,
                                                          Clock::time_point now) const {
    const auto found = m_addresses.find(address);
    if (found == m_addresses.end() || found->second.failures < kFreeFailures ||
        now - found->second.last > kMemory) {
        return now;
    }
    return found->second.last + kHold;
}

// The addresses not heard from for a minute go; if that is not enough, the quietest.
void LoginThrottle::Forget(Clock::time_point now) {
    std::erase_if(m_addresses,
                  [now](const auto& entry) { return now - entry.second.last > kMemory; });
    if (m_addresses.size() >= kAddresses) {
        m_addresses.erase(std::min_element(
            m_addresses.begin(), m_addresses.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    }
}

}  // namespace korvel::nut
