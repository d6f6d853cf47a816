/*
 * Runs the configured program within its time limit and turns success into Taken, any other
 * outcome into Refused with its description.
 */
#include "platform/command_power_off.h"

#include "platform/program_run.h"

namespace korvel {

PowerOffAnswer CommandPowerOff::Request() {
    const ProgramOutcome outcome = RunProgram(m_argv, "", m_limit);
    if (outcome.Succeeded()) {
        return PowerOffAnswer::Taken(m_way);
    }
    return PowerOffAnswer::Refused(m_way, outcome.Describe());
}

}  // namespace korvel
