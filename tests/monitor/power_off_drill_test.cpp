// The power-off drill on the virtual clock: each check's verdict on a healthy setup and on
// broken ones, the clients told and waited for only when asked (and FSD lowered again),
// every line marked as a drill, and the run time above the threshold it budgets against.

#include "monitor/power_off_drill.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/virtual_clock.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Verdict = PowerOffDrill::Verdict;

// One setup of the machine the drill looks at.
struct Machine {
    std::vector<std::string> loggedIn;
    std::vector<std::string> refused;
    // In order: whether a hook is configured, how it ended (nullopt when it did not end within its
    // limit), and whether that ending counts as a failure.
    PowerOffDrill::HookRun hook{true, "ended with status 0", false};
    Clock::duration hookTakes = 2s;
    Expected<std::string> canPowerOff = std::string("yes");
    Expected<std::chrono::seconds> machineShutdown = std::chrono::seconds(9);
    // nullopt stands for a run time that is not known, which the budget reports as unknown and not
    // as zero.
    std::optional<std::chrono::seconds> runTime = std::chrono::minutes(40);
};

class PowerOffDrillTest : public testing::Test {
protected:
    PowerOffDrillTest() {
        m_log.AddListener([this](const LogEvent& event) { m_events.push_back(event); });
    }

    // Runs one drill to its end on the virtual clock. The callbacks hold references to setup,
    // which is enough because Run() returns only after the drill has finished. clientsStay is how
    // long the clients remain logged in once FSD is raised.
    PowerOffDrill::Report Run(const Machine& setup, bool sendFsd = false,
                              Clock::duration clientsStay = 0s) {
        const Clock::time_point start = m_clock.Now();
        PowerOffDrill::Parts parts{
            .log = m_log,
            .clock = m_clock,
            .hostSync = 30s,
            .sendFsd = sendFsd,
            .readings = {},
            .loggedIn =
                [&, clientsStay] {
                    // Time counts from the first entry, the raising of FSD; the last entry would
                    // be wrong, as lowering FSD adds one too. With clientsStay at 4 s the clients
                    // are listed at 3.9 s and gone at 4.0 s. Without FSD they never leave.
                    return m_forced.empty() || m_clock.Now() - m_forced.front() < clientsStay
                               ? setup.loggedIn
                               : std::vector<std::string>{};
                },
            .refused = [&] { return setup.refused; },
            .drillForcedShutdown =
                [this](bool on) {
                    m_fsd.push_back(on);
                    m_forced.push_back(m_clock.Now());
                },
            .waitForShutdownHook =
                [&] {
                    // Sleeping on the virtual clock makes the hook take exactly hookTakes as the
                    // drill measures it, with no real waiting.
                    m_clock.SleepFor(setup.hookTakes);
                    return setup.hook;
                },
            .canPowerOff = [&] { return setup.canPowerOff; },
            .machineShutdown = [&] { return setup.machineShutdown; },
            .runTimeAboveThreshold = setup.runTime,
            .stopping = [] { return false; }};
        PowerOffDrill::Report report = PowerOffDrill(std::move(parts)).Run();
        m_took = m_clock.Now() - start;
        return report;
    }

    // The result refers into the report, so the report must outlive it. An unknown name fails the
    // test but still returns an empty check, so the caller can go on without a null test.
    static const PowerOffDrill::Check& Find(const PowerOffDrill::Report& report,
                                            const std::string& name) {
        for (const auto& check : report.checks) {
            if (check.name == name) {
                return check;
            }
        }
        ADD_FAILURE() << "no check " << name;
        static const PowerOffDrill::Check none;
        return none;
    }

    VirtualClock m_clock;
    // The log's time source always gives 0, so no line depends on the real time of day.
    CSysLog m_log{[] { return std::time_t{0}; }};
    std::vector<LogEvent> m_events;
    // m_fsd and m_forced grow together, one entry for each call that raises or lowers FSD, and
    // both persist across several Run() calls in one test.
    std::vector<bool> m_fsd;
    std::vector<Clock::time_point> m_forced;
    Clock::duration m_took{};
};

TEST_F(PowerOffDrillTest, EachCheckFailsOnItsOwnBreakageAndOnlyThere) {
    struct Case {
        const char* name;
        std::function<void(Machine&)> breakIt;
        const char* failing;  // the check that fails; nullptr: none
        const char* said;     // in the report's text
    };
    // In the healthy case FSD is not sent, so the budget takes the full host sync limit: 2 + 30 +
    // 9 = 41 s, far below 40 min (2400 s).
    const Case cases[] = {
        {"healthy", [](Machine& s) { s.loggedIn = {"192.0.2.7"}; }, nullptr,
         "pass     budget           hooks 2.0 s + host sync 30.0 s + this machine's own shutdown "
         "9 s (its last power-off) = 41.0 s, against 40 min of run time above the threshold"},
        {"a failing hook",
         [](Machine& s) {
             s.hook = {true, "ended with status 3: no mail", true};
         },
         "event hook", "the shutdown run took 2.0 s: ended with status 3: no mail"},
        {"a hook past its time limit",
         [](Machine& s) {
             // The missing outcome marks the timeout here, not the time spent: the hook callback
             // still returns after the usual 2 s.
             s.hook = {true, std::nullopt, false};
         },
         "event hook", "did not end within its time limit"},
        {"a secondary not logged in",
         [](Machine& s) {
             s.loggedIn = {"192.0.2.7"};
             s.refused = {"192.0.2.9 (ERR ACCESS-DENIED)"};
         },
         "network clients",
         "connected but refused a login, so never told to shut down: 192.0.2.9 (ERR "
         "ACCESS-DENIED)"},
        {"logind refusing", [](Machine& s) { s.canPowerOff = std::string("challenge"); }, "logind",
         "CanPowerOff answers \"challenge\": the power-off would be refused"},
        {"no logind",
         [](Machine& s) { s.canPowerOff = Failure{.reason = "CanPowerOff failed: no logind"}; },
         "logind", "no CanPowerOff answer: CanPowerOff failed: no logind"},
        {"packs too small for the chain",
         [](Machine& s) {
             // Now 50 + 30 + 9 = 89 s stand against 45 s. Both changes are needed, since with the
             // usual 2 s hook the sum of 41 s would still fit. The slow hook itself passes, as it
             // ended with status 0.
             s.hookTakes = 50s;
             s.runTime = std::chrono::seconds(45);
         },
         "budget",
         "against 45 s of run time above the threshold at the present load: the packs would "
         "run flat first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh healthy setup, so one breakage cannot carry over into the
        // next.
        Machine setup;
        c.breakIt(setup);
        const PowerOffDrill::Report report = Run(setup);
        EXPECT_EQ(report.Passed(), c.failing == nullptr);
        for (const auto& check : report.checks) {
            // The comparison works both ways: the named check has to fail, and every other check
            // must not.
            EXPECT_EQ(check.verdict == Verdict::kFail,
                      c.failing != nullptr && check.name == c.failing)
                << check.name << ": " << check.detail;
        }
        EXPECT_NE(report.Text().find(c.said), std::string::npos) << report.Text();
        // rfind from position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ(report.Text().rfind("Power-off drill: ", 0), 0u);
        EXPECT_TRUE(m_fsd.empty()) << "FSD only when asked";
    }
}

TEST_F(PowerOffDrillTest, WhatItCannotKnowIsSaidAndIsNoFailure) {
    Machine setup;
    // No hook configured is a valid setup: the check reports it and the drill still passes.
    setup.hook = {false, std::nullopt, false};
    setup.machineShutdown = Failure{.reason = "the journal keeps no earlier boot"};
    setup.runTime = std::nullopt;
    const PowerOffDrill::Report report = Run(setup);
    EXPECT_TRUE(report.Passed());
    EXPECT_EQ(Find(report, "event hook").detail, "none configured");
    const auto& budget = Find(report, "budget");
    // With terms missing from the comparison the budget may claim neither pass nor failure, and an
    // unknown verdict does not stop the report from passing.
    EXPECT_EQ(budget.verdict, Verdict::kUnknown);
    EXPECT_NE(budget.detail.find("this machine's own shutdown (unknown: the journal keeps no "
                                 "earlier boot)"),
              std::string::npos)
        << budget.detail;
    EXPECT_NE(budget.detail.find("the run time above the threshold is unknown"), std::string::npos);
}

TEST_F(PowerOffDrillTest, AskedForFsdItTellsTheClientsWaitsForThemAndLowersItAgain) {
    Machine setup;
    setup.loggedIn = {"192.0.2.7", "192.0.2.8"};
    const PowerOffDrill::Report report = Run(setup, true, 4s);
    // Exactly one raise followed by one lowering; a repeated call in either direction would fail
    // here as well.
    EXPECT_EQ(m_fsd, (std::vector<bool>{true, false}));
    const auto& clients = Find(report, "network clients");
    EXPECT_EQ(clients.verdict, Verdict::kPass);
    EXPECT_NE(clients.detail.find("2 logged in (192.0.2.7, 192.0.2.8); told (FSD), every one "
                                  "logged out in 4.0 s"),
              std::string::npos)
        << clients.detail;
    // The budget counts the wait the clients took, not the host sync limit.
    EXPECT_NE(Find(report, "budget").detail.find("host sync 4.0 s"), std::string::npos);

    // Clients that stay past the host sync time fail the drill, and FSD is lowered anyway.
    m_fsd.clear();
    // The start of the clients' stay is taken from m_forced.front(). Left over from the first
    // drill, it would make them leave too early in the second.
    m_forced.clear();
    // One hour is far beyond the 30 s host sync limit, so the drill has to give up waiting by
    // itself.
    const PowerOffDrill::Report stayed = Run(setup, true, 1h);
    EXPECT_FALSE(stayed.Passed());
    EXPECT_EQ(m_fsd, (std::vector<bool>{true, false}));
    EXPECT_NE(Find(stayed, "network clients").detail.find("still logged in after 30 s"),
              std::string::npos);
}

TEST_F(PowerOffDrillTest, EveryLineItWritesIsMarkedAsADrill) {
    Machine setup;
    setup.loggedIn = {"192.0.2.7"};
    Run(setup, true, 1s);
    std::vector<EventKind> kinds;
    for (const LogEvent& event : m_events) {
        // The flag and the text prefix are checked separately, because code that reads events may
        // see the flag while a person sees only the text.
        EXPECT_TRUE(event.drill) << event.text;
        EXPECT_EQ(event.text.rfind("Drill: ", 0), 0u) << event.text;
        kinds.push_back(event.kind);
    }
    // The whole sequence is compared, so an extra, missing or reordered line fails. The client
    // leaves after 1 s, within the limit, and its line comes before the shutdown and the closing
    // note.
    EXPECT_EQ(kinds, (std::vector<EventKind>{EventKind::kNetworkShutdown, EventKind::kNetworkDone,
                                             EventKind::kShutdown, EventKind::kNote}));
}

TEST(PowerOffDrillRunTime, ThePartAboveTheThresholdOfEachDischargingPackAdded) {
    BatterySnapshot s;
    s.present = {true, true};
    for (BatteryValues& v : s.values) {
        // A negative current with charging left unset makes both packs count as discharging.
        v.current = -800.0f;
    }
    s.values[0].capacity = 60;  // 50 of its 60 % above the threshold
    s.values[0].remainingTime = 60;
    s.values[1].capacity = 20;  // 10 of 20 %
    s.values[1].remainingTime = 30;
    // The remaining time is in minutes and is scaled by the share above the threshold: 60 × 50/60
    // = 50 min and 30 × 10/20 = 15 min, together 65 min or 3900 s.
    EXPECT_EQ(PowerOffDrill::RunTimeAbove(s, 10), std::chrono::seconds(50 * 60 + 15 * 60));
    // Under the threshold a pack gives nothing; a charging or absent one is not counted.
    s.values[1].capacity = 8;
    // At 8 % against a threshold of 10 the share is held at zero. Unclamped, 30 × (8 - 10)/8 would
    // take 7.5 min off the other pack's 50.
    EXPECT_EQ(PowerOffDrill::RunTimeAbove(s, 10), std::chrono::seconds(50 * 60));
    s.charging[0] = true;
    s.present[1] = false;
    // With one pack charging and the other absent there is nothing to add up, and the answer is
    // nullopt, not a run time of zero seconds.
    EXPECT_EQ(PowerOffDrill::RunTimeAbove(s, 10), std::nullopt) << "no pack discharges";
}

}  // namespace
}  // namespace korvel
