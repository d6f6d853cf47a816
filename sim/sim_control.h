#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "sim/fault_injector.h"
#include "sim/sim_module.h"

namespace korvel::sim {

// The simulator's line commands, shared by the control channel and the scenarios.
// Execute answers "ok", a state report for "status", the command list for "help", or
// "error: ..." naming what was wrong; a failed command changes nothing.
class SimControl {
public:
    SimControl(SimModule& module, FaultInjector& faults, std::atomic<bool>& plugged);

    std::string Execute(std::string_view line);
    static std::string_view Help();

private:
    std::string Status() const;

    SimModule& m_module;
    FaultInjector& m_faults;
    std::atomic<bool>& m_plugged;
};

}  // namespace korvel::sim
