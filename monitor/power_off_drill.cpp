/*
 * Rehearses a power-off and reports whether a real one would get through in time. Run goes through
 * the network clients, the event hook and logind, then sets the time the first two took, plus the
 * machine's own shutdown, against the packs' run time above the threshold. Each step gives a check
 * with a verdict and a detail. What the drill needs from outside comes through m_parts, and its
 * log records are marked as a drill's.
 */
#include "monitor/power_off_drill.h"

#include <algorithm>
#include <cstdio>

namespace korvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Took(milliseconds ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000);
    return text;
}

// Whole seconds below two minutes, whole minutes from there: 119 s stays "119 s", 150 s becomes "2
// min".
std::string Minutes(seconds s) {
    return s < std::chrono::minutes(2) ? std::to_string(s.count()) + " s"
                                       : std::to_string(s.count() / 60) + " min";
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

const char* VerdictName(PowerOffDrill::Verdict verdict) {
    switch (verdict) {
        case PowerOffDrill::Verdict::kFail:
            return "FAIL";
        case PowerOffDrill::Verdict::kUnknown:
            return "unknown";
        case PowerOffDrill::Verdict::kPass:
            break;
    }
    return "pass";
}

}  // namespace

// Adds up, over the discharging packs, the part of the remaining time that lies above the
// threshold. Nothing is returned when no pack counts, which Budget reports as unknown; a pack at
// or below the threshold does count, with 0 s.
std::optional<seconds> PowerOffDrill::RunTimeAbove(const BatterySnapshot& snapshot, int threshold) {
    std::optional<seconds> total;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        const BatteryValues& v = snapshot.values[i];
        // The zero capacity test also keeps the division below from dividing by zero.
        if (!snapshot.present[i] || snapshot.charging[i] || v.current >= 0 || v.capacity == 0) {
            continue;
        }
        const int above = std::max(0, static_cast<int>(v.capacity) - threshold);
        // Remaining time is in minutes and is scaled by the share of charge above the threshold:
        // 40 min at 80 % with a threshold of 20 gives 40 * 60 * 60 / 80 = 1800 s. Multiplying
        // before dividing keeps the whole-number result from being cut to 0.
        total = total.value_or(seconds(0)) +
                seconds(static_cast<long long>(v.remainingTime) * 60 * above / v.capacity);
    }
    return total;
}

// An unknown verdict does not fail the drill; only kFail does.
bool PowerOffDrill::Report::Passed() const {
    return std::none_of(checks.begin(), checks.end(),
                        [](const Check& c) { return c.verdict == Verdict::kFail; });
}

std::string PowerOffDrill::Report::Text() const {
    std::string text = std::string("Power-off drill: ") + (Passed() ? "passed" : "FAILED") +
                       " (nothing was powered off)\n";
    for (const Check& check : checks) {
        // Holds just the verdict and name columns; the detail can be of any length and is appended
        // outside the buffer.
        char line[64];
        std::snprintf(line, sizeof line, "  %-8s %-16s ", VerdictName(check.verdict),
                      check.name.c_str());
        text += line + check.detail + "\n";
    }
    return text;
}

PowerOffDrill::Report PowerOffDrill::Run() {
    Report report;
    // Filled in by the first two checks and read by Budget, which therefore has to come last.
    milliseconds hostSync{0};
    milliseconds hooks{0};
    report.checks.push_back(NetworkClients(hostSync));
    report.checks.push_back(EventHook(hooks));
    report.checks.push_back(Logind());
    report.checks.push_back(Budget(hooks, hostSync));
    Write(EventKind::kNote, std::string("Power-off drill ") +
                                (report.Passed() ? "passed" : "failed") +
                                "; nothing was powered off");
    return report;
}

// The closing note is recorded without a rule and with the module as cause; the other events carry
// the low-capacity rule and the network cause, as the drill plays that rule's power-off.
void PowerOffDrill::Write(EventKind kind, std::string text) {
    m_parts.log.Write(
        {.kind = kind,
         .text = "Drill: " + std::move(text),
         .mark = CSysLog::kWarning,
         .readings = m_parts.readings,
         .cause = kind == EventKind::kNote ? EventCause::kModule : EventCause::kNetwork,
         .rule = kind == EventKind::kNote ? std::string() : "low-capacity",
         .drill = true});
}

PowerOffDrill::Check PowerOffDrill::NetworkClients(milliseconds& hostSync) {
    Check check{.name = "network clients", .verdict = Verdict::kPass, .detail = {}};
    // The other client callbacks are called without a test of their own, so they have to be set
    // whenever this one is.
    if (!m_parts.loggedIn) {
        check.detail = "no NUT server listens: none to wait for";
        return check;
    }
    const std::vector<std::string> loggedIn = m_parts.loggedIn();
    const std::vector<std::string> refused = m_parts.refused();
    check.detail = std::to_string(loggedIn.size()) + " logged in" +
                   (loggedIn.empty() ? "" : " (" + Joined(loggedIn) + ")");
    if (!refused.empty()) {
        check.verdict = Verdict::kFail;
        check.detail +=
            "; connected but refused a login, so never told to shut down: " + Joined(refused);
    }
    // With no FSD sent there is no logout to time, so the budget takes the worst case: the full
    // host sync time if anyone is logged in, otherwise 0.
    if (!m_parts.sendFsd) {
        // A power-off waits for them up to the host sync time.
        hostSync = loggedIn.empty() ? milliseconds(0) : milliseconds(m_parts.hostSync);
        if (!loggedIn.empty()) {
            check.detail += "; not told (FSD only when asked), up to " +
                            std::to_string(m_parts.hostSync.count()) + " s of host sync counted";
        }
        return check;
    }
    // Has to be taken back below on every path, or the clients would go on being told of a
    // shutdown that is not coming.
    m_parts.drillForcedShutdown(true);
    Write(EventKind::kNetworkShutdown,
          "network clients told to shut down (FSD); " + std::to_string(loggedIn.size()) +
              " logged in, waiting up to " + std::to_string(m_parts.hostSync.count()) +
              " s for them to log out");
    const Clock::time_point start = m_parts.clock.Now();
    const Clock::time_point deadline = start + m_parts.hostSync;
    // Looks again every kLook until the list is empty, the deadline passes or stopping() holds, so
    // the wait can overrun the deadline by about one look.
    while (!m_parts.loggedIn().empty() && m_parts.clock.Now() < deadline && !m_parts.stopping()) {
        m_parts.clock.SleepFor(kLook);
    }
    hostSync = std::chrono::duration_cast<milliseconds>(m_parts.clock.Now() - start);
    // Read before the forced shutdown is withdrawn, so the list shows who was still logged in
    // while it stood.
    const std::vector<std::string> left = m_parts.loggedIn();
    m_parts.drillForcedShutdown(false);
    // A failure for refused clients stays in the verdict even when every logged-in client left in
    // time.
    if (left.empty()) {
        check.detail += "; told (FSD), every one logged out in " + Took(hostSync);
    } else {
        check.verdict = Verdict::kFail;
        check.detail += "; told (FSD), still logged in after " +
                        std::to_string(m_parts.hostSync.count()) + " s: " + Joined(left);
    }
    Write(EventKind::kNetworkDone, check.detail);
    return check;
}

PowerOffDrill::Check PowerOffDrill::EventHook(milliseconds& took) {
    Check check{.name = "event hook", .verdict = Verdict::kPass, .detail = {}};
    const Clock::time_point start = m_parts.clock.Now();
    // Written before the wait and after the clock was read, so the measured time covers both.
    Write(EventKind::kShutdown, "powering the computer off (a drill: nothing is powered off)");
    const HookRun run = m_parts.waitForShutdownHook();
    took = std::chrono::duration_cast<milliseconds>(m_parts.clock.Now() - start);
    if (!run.hooked) {
        check.detail = "none configured";
        // Without a hook, the time spent finding that out must not count in the budget.
        took = milliseconds(0);
    } else if (!run.ended) {
        // The time waited stays in `took`, so a run that hit its limit still weighs on the budget.
        check.verdict = Verdict::kFail;
        check.detail = "the shutdown run did not end within its time limit (" + Took(took) + ")";
    } else {
        check.verdict = run.failed ? Verdict::kFail : Verdict::kPass;
        check.detail = "the shutdown run took " + Took(took) + ": " + *run.ended;
    }
    return check;
}

PowerOffDrill::Check PowerOffDrill::Logind() const {
    Check check{.name = "logind", .verdict = Verdict::kPass, .detail = {}};
    const Expected<std::string> answer = m_parts.canPowerOff();
    if (!answer) {
        check.verdict = Verdict::kFail;
        check.detail = "no CanPowerOff answer: " + answer.Error().Describe();
    } else {
        // Anything but "yes" fails, including logind's "challenge", which asks for authentication
        // first.
        check.verdict = *answer == "yes" ? Verdict::kPass : Verdict::kFail;
        check.detail = "CanPowerOff answers \"" + *answer + "\"" +
                       (*answer == "yes" ? "" : ": the power-off would be refused");
    }
    return check;
}

PowerOffDrill::Check PowerOffDrill::Budget(milliseconds hooks, milliseconds hostSync) const {
    Check check{.name = "budget", .verdict = Verdict::kPass, .detail = {}};
    const Expected<seconds> machine = m_parts.machineShutdown();
    // Hooks of 2 s, host sync of 15 s and a machine shutdown of 20 s make 37.0 s, well within a
    // run time of 1800 s.
    milliseconds total = hooks + hostSync;
    check.detail = "hooks " + Took(hooks) + " + host sync " + Took(hostSync) + " + ";
    if (machine) {
        total += *machine;
        check.detail += "this machine's own shutdown " + std::to_string(machine->count()) +
                        " s (its last power-off) = " + Took(total);
    } else {
        // The sum is now only a lower bound, so the verdict cannot be a pass, but it can still
        // become a failure below if the known part alone is too long.
        check.verdict = Verdict::kUnknown;
        check.detail += "this machine's own shutdown (unknown: " + machine.Error().Describe() +
                        ") = at least " + Took(total);
    }
    if (!m_parts.runTimeAboveThreshold) {
        check.verdict = Verdict::kUnknown;
        check.detail +=
            "; the run time above the threshold is unknown (no pack discharges: "
            "it is known on battery)";
        return check;
    }
    const seconds runTime = *m_parts.runTimeAboveThreshold;
    check.detail +=
        ", against " + Minutes(runTime) + " of run time above the threshold at the present load";
    // An exact tie fails too, as it leaves no time to spare.
    if (total >= runTime) {
        check.verdict = Verdict::kFail;
        check.detail += ": the packs would run flat first";
    }
    return check;
}

}  // namespace korvel
