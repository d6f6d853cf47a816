/*
 * Prepares a folder of port links, then starts the simulator with com1 and a control path as its
 * arguments.
 */
#include "tests/support/sim_on_port_one.h"

#include <vector>

namespace korvel::test {
namespace {

std::filesystem::path PortFolder(const std::filesystem::path& folder) {
    const auto ports = folder / "ports";
    std::filesystem::create_directories(ports);
    for (int port = 2; port <= 16; ++port) {
        // The links point at a name not created here, so they dangle.
        std::filesystem::create_symlink(folder / "none", ports / ("com" + std::to_string(port)));
    }
    return ports;
}

}  // namespace

SimOnPortOne::SimOnPortOne(const std::string& simBinary, const std::filesystem::path& folder)
    : m_ports(PortFolder(folder)),
      m_control(folder / "control"),
      m_process(std::vector<std::string>{simBinary, "--link", (m_ports / "com1").string(),
                                         "--control", m_control.string()}) {
    // rfind from position 0 is a prefix test: the first line must begin with the pseudo-terminal
    // path.
    m_started = m_process.ReadLine(10000).rfind("/dev/pts/", 0) == 0;
}

}  // namespace korvel::test
