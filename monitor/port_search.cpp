/*
 * Chooses what to probe in a step: a hot-plugged port, then the stored one, then the lost one,
 * then the next candidate of the scan. A hot-plugged or lost port that fails falls through to the
 * next choice in the same call, while a probe of the stored port ends the call either way. The
 * counters and the scan position carry over between calls until a loss resets them.
 */
#include "monitor/port_search.h"

#include <algorithm>
#include <utility>

#include "monitor/settings_keys.h"
#include "platform/port_map.h"

namespace korvel {

std::optional<int> PortSearch::StoredPort() const {
    const auto value = m_settings.Read(settings_key::kStoredPort);
    if (!value) {
        return std::nullopt;
    }
    // Earlier versions stored the port sign-extended from 8 bits: -56 is port 200.
    const std::int32_t port = *value < 0 && *value >= -128 ? *value & 0xFF : *value;
    if (port < PortMap::kFirstPort || port > PortMap::kLastPort) {
        return std::nullopt;
    }
    return port;
}

std::optional<PortSearch::Found> PortSearch::Step() {
    // The exchange clears the announcement whatever comes of it, so an arrived port gets one try
    // and then takes its turn with the others.
    if (const int arrived = std::exchange(m_arrivedPort, 0);
        arrived != 0 && m_candidates.MayProbe(arrived) && m_discovery.ProbePort(arrived)) {
        return Found{arrived, false};
    }
    if (const auto stored = StoredPort();
        stored && m_storedAttempts < kStoredPortAttempts && m_candidates.MayProbe(*stored)) {
        // Counted before the probe: after three failures the stored port is passed over, until
        // Identified or Lost sets the count back to 0.
        ++m_storedAttempts;
        return m_discovery.ProbePort(*stored) ? std::optional(Found{*stored, true}) : std::nullopt;
    }
    if (const int lost = m_lostPort;
        lost != 0 && m_candidates.MayProbe(lost) && m_discovery.ProbePort(lost)) {
        return Found{lost, false};
    }
    const std::vector<int> ports = m_candidates.Ports();
    if (ports.empty()) {
        return std::nullopt;
    }
    // The scan remembers a port number, not an index, so it keeps its place when the candidates
    // change. With ports 3, 5 and 9 and m_scanPort at 6 it takes 9, then finds nothing from 10 on
    // and wraps to 3. lower_bound needs the list ascending.
    const auto next = std::lower_bound(ports.begin(), ports.end(), m_scanPort);
    const int port = next != ports.end() ? *next : ports.front();
    m_scanPort = port + 1;
    return m_discovery.ProbePort(port) ? std::optional(Found{port, false}) : std::nullopt;
}

void PortSearch::Lost(int port) {
    m_lostPort = port;
    m_storedAttempts = 0;
    m_scanPort = 0;
    m_discovery.ForgetOutcomes();
}

}  // namespace korvel
