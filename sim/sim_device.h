#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/fault_injector.h"
#include "sim/frame_parser.h"
#include "sim/scenario.h"
#include "sim/sim_control.h"
#include "sim/sim_module.h"

namespace korvel::sim {

// The module as it appears at the end of the serial line: the MCU model behind a frame
// parser, with faults on its replies, a scenario driving it and the control commands.
// Transports (the in-memory port, the pseudo-terminal server) hand it the host's bytes and
// put its replies on the line at the times it gives. Thread-safe.
class SimDevice {
public:
    // The MCU answers this long after a request's last byte.
    static constexpr auto kReplyLatency = std::chrono::milliseconds(2);

    struct Transmission {
        Clock::time_point at;  // when the first byte goes on the line
        std::vector<std::uint8_t> bytes;
    };

    SimDevice(Clock::time_point start, Scenario scenario);

    // Bytes from the host, complete at `now`: the replies they call for.
    std::vector<Transmission> OnHostBytes(std::span<const std::uint8_t> bytes,
                                          Clock::time_point now);
    // Runs the scenario steps due by `now` and the packs' charge and drain.
    void AdvanceTo(Clock::time_point now);
    // One control command; see SimControl.
    std::string Execute(std::string_view line, Clock::time_point now);

    bool Plugged() const { return m_plugged.load(); }
    // Every request payload the MCU took, in order.
    std::vector<std::vector<std::uint8_t>> Requests() const;

    // Direct access for in-process use on the device's own thread (tests, the fuzzer).
    SimModule& Module() { return m_module; }
    FaultInjector& Faults() { return m_faults; }

private:
    void AdvanceLocked(Clock::time_point now);

    mutable std::mutex m_mutex;
    Clock::time_point m_start;
    Scenario m_scenario;
    SimModule m_module;
    FaultInjector m_faults;
    FrameParser m_parser;
    std::atomic<bool> m_plugged{true};
    SimControl m_control{m_module, m_faults, m_plugged};
    std::vector<std::vector<std::uint8_t>> m_requests;
};

}  // namespace korvel::sim
