#pragma once

#include "platform/command_power_off.h"
#include "platform/dry_run_power_off.h"
#include "platform/dry_run_users_warning.h"
#include "platform/init_signal_power_off.h"
#include "platform/logind_power_off.h"
#include "platform/power_off.h"
#include "platform/power_off_chain.h"
#include "platform/users_warning.h"
#include "platform/wall_warning.h"

namespace korvel {

// The ways this run powers the machine off and warns the people logged in: logind, then
// `systemctl poweroff`, then the init signal, with the terminals' wall message; or, for a
// dry run, lines on standard output that touch nothing.
class PowerOffWays {
public:
    PowerOffWays(bool dryRun, bool noWall) : m_dryRun(dryRun), m_noWall(noWall) {}
    PowerOffWays(const PowerOffWays&) = delete;
    PowerOffWays& operator=(const PowerOffWays&) = delete;

    PowerOff& PowerOffWay() {
        return m_dryRun ? static_cast<PowerOff&>(m_dryRunPowerOff) : m_chain;
    }
    // None with --no-wall.
    UsersWarning* Warning() {
        if (m_noWall) {
            return nullptr;
        }
        return m_dryRun ? static_cast<UsersWarning*>(&m_dryRunWall) : &m_wall;
    }

private:
    bool m_dryRun;
    bool m_noWall;
    DryRunPowerOff m_dryRunPowerOff{stdout};
    LogindPowerOff m_logind;
    CommandPowerOff m_systemctl{"systemctl poweroff", {"/usr/bin/systemctl", "poweroff"}};
    InitSignalPowerOff m_initSignal;
    PowerOffChain m_chain{{&m_logind, &m_systemctl, &m_initSignal}};
    DryRunUsersWarning m_dryRunWall{stdout};
    WallWarning m_wall;
};

}  // namespace korvel
