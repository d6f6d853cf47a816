#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/log_event.h"
#include "monitor/sys_log.h"
#include "platform/clock.h"
#include "platform/expected.h"

namespace korvel {

// A power-off drill: what follows a decision to power off, done and timed, all but the
// power-off itself. The decision's own line and wall message come before it, from the
// monitor's thread; this runs on a thread of its own while the monitor watches, and every
// line it writes is marked as a drill.
//
//   network clients  who is logged in; one connected whose login was refused fails; with
//                    `sendFsd` they are told (FSD, lowered again at the end) and waited for,
//                    at most the host sync time, as a power-off waits for them
//   event hook       the shutdown line's run (KORVEL_DRILL=1), waited for and timed
//   logind           CanPowerOff must answer "yes", as the power-off needs
//   budget           hooks + host sync + this machine's own shutdown, against the packs'
//                    run time above the threshold at the present load
class PowerOffDrill {
public:
    enum class Verdict { kPass, kFail, kUnknown };
    struct Check {
        std::string name;
        Verdict verdict = Verdict::kPass;
        std::string detail;
    };
    struct Report {
        std::vector<Check> checks;
        // No check failed (an unknown is said, and is no failure).
        bool Passed() const;
        std::string Text() const;
    };
    // How the shutdown line's hook run went: no hook, or the run's end (nothing when it did
    // not end within its limits).
    struct HookRun {
        bool hooked = false;
        std::optional<std::string> ended;
        bool failed = false;
    };

    // What the monitor's thread gives a drill as it decides one.
    struct Start {
        EventReadings readings;
        std::optional<std::chrono::seconds> runTimeAboveThreshold;
    };
    // The run time the packs give until the capacity falls to `threshold` at the present
    // load: each discharging pack's own time to empty for the part of its charge above the
    // threshold, the packs' times added (as the module's run time is); nothing while no pack
    // discharges.
    static std::optional<std::chrono::seconds> RunTimeAbove(const BatterySnapshot& snapshot,
                                                            int threshold);

    struct Parts {
        CSysLog& log;
        Clock& clock;
        std::chrono::seconds hostSync;
        bool sendFsd = false;
        EventReadings readings;
        // The NUT server's clients, empty functions without a server.
        std::function<std::vector<std::string>()> loggedIn;
        std::function<std::vector<std::string>()> refused;
        std::function<void(bool)> drillForcedShutdown;
        // Waits for the run of the shutdown line just written, as a power-off does.
        std::function<HookRun()> waitForShutdownHook;
        // logind's CanPowerOff answer, or why there is none.
        std::function<Expected<std::string>()> canPowerOff;
        // How long this machine took to power off the last time, from its journal: nothing
        // when unknown, with why.
        std::function<Expected<std::chrono::seconds>()> machineShutdown;
        // The packs' run time above the threshold at the present load; nothing while no pack
        // discharges.
        std::optional<std::chrono::seconds> runTimeAboveThreshold;
        std::function<bool()> stopping;
    };

    explicit PowerOffDrill(Parts parts) : m_parts(std::move(parts)) {}

    Report Run();

private:
    // The clients' check, and how long the power-off would wait for them.
    Check NetworkClients(std::chrono::milliseconds& hostSync);
    Check EventHook(std::chrono::milliseconds& took);
    Check Logind() const;
    Check Budget(std::chrono::milliseconds hooks, std::chrono::milliseconds hostSync) const;
    void Write(EventKind kind, std::string text);

    static constexpr std::chrono::milliseconds kLook{100};

    Parts m_parts;
};

}  // namespace korvel
