/*
 * Runs the host's bytes through parser, faults and module, and returns timed replies. OnHostBytes,
 * AdvanceTo and Execute each take the mutex and first bring the simulation up to the given time,
 * so requests and commands meet current state. AdvanceLocked expects the mutex to be held already.
 */
#include "sim/sim_device.h"

#include <cstdio>

#include "link/frame.h"

namespace korvel::sim {

SimDevice::SimDevice(Clock::time_point start, Scenario scenario)
    : m_start(start), m_scenario(std::move(scenario)) {
    std::lock_guard lock(m_mutex);
    AdvanceLocked(start);
}

void SimDevice::AdvanceLocked(Clock::time_point now) {
    // Due steps run before the module advances, so the time since the last advance is charged or
    // drained with the settings they leave.
    for (const std::string& command : m_scenario.Due(now - m_start)) {
        const std::string answer = m_control.Execute(command);
        if (answer.rfind("error", 0) == 0) {
            std::fprintf(stderr, "korvel-sim: scenario step \"%s\": %s\n", command.c_str(),
                         answer.c_str());
        }
    }
    m_module.AdvanceTo(now);
}

void SimDevice::AdvanceTo(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    AdvanceLocked(now);
}

std::string SimDevice::Execute(std::string_view line, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    AdvanceLocked(now);
    return m_control.Execute(line);
}

std::vector<SimDevice::Transmission> SimDevice::OnHostBytes(std::span<const std::uint8_t> bytes,
                                                            Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    AdvanceLocked(now);
    std::vector<Transmission> out;
    if (!m_plugged.load() || m_faults.silent) {
        return out;
    }
    for (const auto& payload : m_parser.Feed(bytes)) {
        // A request lost here is neither recorded nor handled. Faults on replies come later, after
        // the module has already acted on the request.
        if (!m_faults.Hears(payload[0])) {
            continue;
        }
        m_requests.push_back(payload);
        const auto reply = m_module.Handle(payload);
        if (!reply) {
            continue;
        }
        auto outcome = m_faults.Apply(BuildFrame(*reply));
        if (outcome) {
            out.push_back(
                {.at = now + kReplyLatency + outcome->delay, .bytes = std::move(outcome->bytes)});
        }
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> SimDevice::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

}  // namespace korvel::sim
