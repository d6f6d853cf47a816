#pragma once

#include <systemd/sd-bus.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace korvel::test {

// A dbus-daemon of the test's own, listening in `folder`: a system bus with the project's
// policy file for the monitor's name, or a session bus for a desktop's programs, which any
// user may join (the test's programs may run as another user than the test). Never the
// machine's bus.
class PrivateBus {
public:
    enum class Kind { kSystem, kSession };

    static bool Available();

    explicit PrivateBus(const std::filesystem::path& folder, Kind kind = Kind::kSystem);

    // The address to give as DBUS_SYSTEM_BUS_ADDRESS (or DBUS_SESSION_BUS_ADDRESS); empty
    // when the daemon did not start.
    const std::string& Address() const { return m_address; }
    std::string Stderr() { return m_daemon ? m_daemon->Stderr() : std::string(); }

private:
    std::optional<ChildProcess> m_daemon;
    std::string m_address;
};

// The properties a PropertiesChanged signal names with their values.
std::vector<std::string> ChangedProperties(sd_bus_message* signal);

// A connection of the test's own to `address`; nullptr when it cannot be made.
sd_bus* ConnectTo(const std::string& address);

}  // namespace korvel::test
