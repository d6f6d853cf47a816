#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "monitor/log_event.h"
#include "monitor/power_off_decision.h"
#include "monitor/sys_log.h"
#include "platform/clock.h"

namespace korvel {

// What happens between the decision to power off and the power-off itself, on the monitor
// thread: the network clients are told to shut down (FSD) and waited for, at most the host
// sync time, until they have logged out; the last line is written and its event hook waited
// for, with the wake alarm set before it; the history reaches the disk. Each step that is not there
// (no NUT server, no hook, no history) is left out; a monitor that is stopping waits for nothing.
class PowerOffSequence {
public:
    struct Parts {
        CSysLog& log;
        Clock& clock;
        std::chrono::seconds hostSync;
        // The NUT server's FSD and its count of logged-in clients; empty without a server.
        std::function<void()> raiseForcedShutdown;
        std::function<int()> loggedInClients;
        // Clients connected whose login was refused ("ADDRESS (answer)"): they are named at
        // the cut, not waited for. Empty without a server.
        std::function<std::vector<std::string>()> refusedClients;
        // Waits for the shutdown line's hook run; false when it did not end in time. Empty
        // without hooks.
        std::function<bool()> waitForShutdownHook;
        // Sets the RTC's alarm that starts the machine again, and says so; empty without one.
        std::function<void()> armWakeAlarm;
        // The last minute and lines on the disk; empty without a history.
        std::function<void()> flushHistory;
        // What the module last showed, for the lines.
        std::function<EventReadings()> readings;
        // True once the monitor is stopping.
        std::function<bool()> stopping;
    };

    explicit PowerOffSequence(Parts parts) : m_parts(std::move(parts)) {}

    void Run(PowerOffRule rule);

private:
    void SyncNetworkClients();
    void Announce(PowerOffRule rule);

    // How often the count of logged-in clients is looked at while they are waited for.
    static constexpr std::chrono::milliseconds kLook{100};

    Parts m_parts;
};

}  // namespace korvel
