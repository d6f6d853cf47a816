#include "sim/builtin_simulator.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

#include "platform/system_clock.h"
#include "platform/thread_name.h"

namespace korvel::sim {

BuiltinSimulator::BuiltinSimulator(Scenario scenario, std::filesystem::path portDirectory)
    : m_portDirectory(std::move(portDirectory)),
      m_device(SystemClock::Instance().Now(), std::move(scenario)),
      m_server(m_device, SystemClock::Instance()),
      m_runner(m_device, m_server, SystemClock::Instance()) {}

Expected<std::unique_ptr<BuiltinSimulator>> BuiltinSimulator::Start(
    const std::string& scenarioName) {
    Expected<Scenario> scenario = Scenario::Load(scenarioName);
    if (!scenario) {
        return scenario.Error();
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvel-sim-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Failure::OfErrno("cannot create a port directory for the simulator under " + pattern,
                                errno);
    }
    std::unique_ptr<BuiltinSimulator> simulator(
        new BuiltinSimulator(std::move(*scenario), pattern));
    if (Failure failure = simulator->m_server.OpenPty()) {
        return failure;
    }
    if (Failure failure = simulator->m_server.SetLink(simulator->m_portDirectory /
                                                      ("com" + std::to_string(kPort)))) {
        return failure;
    }
    simulator->m_thread = std::thread([s = simulator.get()] {
        NameThisThread("korvel-sim");
        s->m_runner.Run(s->m_stop);
    });
    return simulator;
}

BuiltinSimulator::~BuiltinSimulator() {
    m_stop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_portDirectory, ignored);
}

}  // namespace korvel::sim
