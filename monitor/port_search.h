#pragma once

#include <optional>

#include "monitor/port_candidates.h"
#include "monitor/port_discovery.h"
#include "platform/settings_store.h"

namespace korvel {

// Where the module is looked for, one probe a cycle: a port announced by hot-plug first;
// then the stored port, three times; then, after a loss, the port whose device went away,
// every cycle beside the scan, so that a bridge that comes back where it was is polled
// again at once; then the candidates in turn.
class PortSearch {
public:
    static constexpr int kStoredPortAttempts = 3;

    struct Found {
        int port;
        bool fromStore;  // the stored port: nothing new to store once identified
    };

    PortSearch(PortDiscovery& discovery, PortCandidates& candidates, SettingsStore& settings)
        : m_discovery(discovery), m_candidates(candidates), m_settings(settings) {}

    // One probe; the port where the module answered, if it did.
    std::optional<Found> Step();
    // The module was identified on the port found: the stored port is tried anew next time.
    void Identified() { m_storedAttempts = 0; }
    // Hot-plug announced `port` during the search: it is probed next.
    void Arrived(int port) { m_arrivedPort = port; }
    // The device of `port` went away: the search starts again, and tries `port` every cycle.
    void Lost(int port);
    // The port whose device went away last; 0 for none.
    int LostPort() const { return m_lostPort; }

    // The stored port, if the settings hold a valid one.
    std::optional<int> StoredPort() const;

private:
    PortDiscovery& m_discovery;
    PortCandidates& m_candidates;
    SettingsStore& m_settings;
    int m_storedAttempts = 0;
    int m_scanPort = 0;  // the scan goes on at the first candidate from here
    int m_lostPort = 0;
    int m_arrivedPort = 0;
};

}  // namespace korvel
