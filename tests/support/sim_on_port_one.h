#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace korvel::test {

// korvel-sim on a pseudo-terminal as COM1 of a port folder of its own, with its control
// socket beside it. Ports 2 to 16 of the folder name nothing, so a monitor's search never
// reaches the machine's own serial devices through the built-in table.
class SimOnPortOne {
public:
    SimOnPortOne(const std::string& simBinary, const std::filesystem::path& folder);

    // Whether the simulator printed its device, ready to answer.
    bool Started() const { return m_started; }
    const std::filesystem::path& Ports() const { return m_ports; }
    const std::filesystem::path& Control() const { return m_control; }
    ChildProcess& Process() { return m_process; }

private:
    std::filesystem::path m_ports;
    std::filesystem::path m_control;
    ChildProcess m_process;
    bool m_started = false;
};

}  // namespace korvel::test
