#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "sim/pty_server.h"
#include "sim/sim_device.h"
#include "sim/sim_runner.h"

#include "platform/expected.h"

namespace korvel::sim {

// The simulator inside a front's own process (--simulate): the module on a
// pseudo-terminal, served by a background thread, mapped as port 1 through a private
// port directory that is removed again on destruction.
class BuiltinSimulator {
public:
    static constexpr int kPort = 1;

    static Expected<std::unique_ptr<BuiltinSimulator>> Start(const std::string& scenario);
    ~BuiltinSimulator();

    BuiltinSimulator(const BuiltinSimulator&) = delete;
    BuiltinSimulator& operator=(const BuiltinSimulator&) = delete;

    const std::filesystem::path& PortDirectory() const { return m_portDirectory; }
    const std::string& DevicePath() const { return m_server.DevicePath(); }
    SimDevice& Device() { return m_device; }

private:
    BuiltinSimulator(Scenario scenario, std::filesystem::path portDirectory);

    std::filesystem::path m_portDirectory;
    SimDevice m_device;
    PtyServer m_server;
    SimRunner m_runner;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace korvel::sim
