/*
 * Keeps two separate limits on failed logins: how soon an address may try again, and how often
 * failures are reported. Failed feeds both; HeldUntil reads the per-address table, while Due and
 * NextDue read the unsaid counts. Callers pass in the time, so no clock is read here.
 */
#include "nut/login_throttle.h"

#include <algorithm>

namespace korvel::nut {

LoginThrottle::Failure LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
    if (m_addresses.size() >= kAddresses && !m_addresses.contains(address)) {
        Forget(now);
    }
    Address& a = m_addresses[address];
    // The minute runs from the address's last failure, not its first, so failures 50 seconds apart
    // keep adding up.
    if (now - a.last > kMemory) {
        a.failures = 0;
    }
    ++a.failures;
    a.last = now;
    if (m_said && now - *m_said < kSayEvery) {
        ++m_unsaid;
        // At the cap further failures still count; only new addresses stop being added.
        if (m_unsaidFrom.size() < kAddresses) {
            m_unsaidFrom.insert(address);
        }
        return {.say = false, .unsaid = {}};
    }
    return {.say = true, .unsaid = TakeUnsaid(now)};
}

LoginThrottle::Unsaid LoginThrottle::TakeUnsaid(Clock::time_point now) {
    const Unsaid unsaid{.failures = m_unsaid, .addresses = m_unsaidFrom.size()};
    m_said = now;
    m_unsaid = 0;
    m_unsaidFrom.clear();
    return unsaid;
}

std::optional<LoginThrottle::Unsaid> LoginThrottle::Due(Clock::time_point now) {
    if (m_unsaid == 0 || !m_said || now - *m_said < kSayEvery) {
        return std::nullopt;
    }
    return TakeUnsaid(now);
}

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::NextDue() const {
    if (m_unsaid == 0 || !m_said) {
        return std::nullopt;
    }
    return *m_said + kSayEvery;
}

LoginThrottle::Clock::time_point LoginThrottle::HeldUntil(const std::string& address,
                                                          Clock::time_point now) const {
    const auto found = m_addresses.find(address);
    if (found == m_addresses.end() || found->second.failures < kFreeFailures ||
        now - found->second.last > kMemory) {
        return now;
    }
    // Failures at 0, 0.2 and 0.4 s bring the count to 3, so this gives 1.4 s; later calls get a
    // time already past.
    return found->second.last + kHold;
}

// The addresses not heard from for a minute go; if that is not enough, the quietest.
void LoginThrottle::Forget(Clock::time_point now) {
    std::erase_if(m_addresses,
                  [now](const auto& entry) { return now - entry.second.last > kMemory; });
    // Removing one entry is enough, as Failed adds at most one afterwards.
    if (m_addresses.size() >= kAddresses) {
        m_addresses.erase(std::min_element(
            m_addresses.begin(), m_addresses.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    }
}

}  // namespace korvel::nut
