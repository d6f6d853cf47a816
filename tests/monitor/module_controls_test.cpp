// The one path every change takes (the page, the bus, the network server) against the
// simulated module in memory, on the virtual clock: option requests go out as the same
// command bytes once, at the next poll; the module's reports come back except within a
// request's window; the threshold is checked before anything is stored.

#include "monitor/module_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "link/command_set.h"
#include "monitor/local_steering.h"
#include "monitor/pellam_dlg.h"
#include "platform/event_loop.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "tests/support/controller_rig.h"
#include "tests/support/option_commands.h"

namespace korvel {
namespace {

// Drives real ModuleControls and a real CPellamDlg against a simulated module, with all of them
// and the option windows' loop on one virtual clock. A request enters through m_controls and waits
// until the test steps the monitor with RunCycle or RunNotices. What the module then reports comes
// back through the dialog to m_controls and its listener. Ignore windows open and close only when
// the test runs m_loop, so the order of RunFor and RunCycle calls decides which reports count. The
// callbacks handed to the controls record what they were given, which lets a test tell a refused
// change from one passed on.
class Controls : public testing::Test {
protected:
    Controls() {
        m_controls.SetStateListener(
            [this](ModuleOption option, bool on) { m_heard.emplace_back(option, on); });
        // Every option in its resting state: buzzer sounding, LAN and power option off.
        for (const char* command : {"option buzzer on", "option lan off", "option power off"}) {
            // EXPECT and not ASSERT here, because googletest's fatal assertions cannot be used in
            // a constructor. A failed setup step is recorded, but the test body still runs.
            EXPECT_EQ(Sim(command), "ok");
        }
        EXPECT_TRUE(m_dlg.RunCycle());  // found, identified and mirrored
    }

    // Each call moves the monitor on by one cycle, so two calls in a row look at two successive
    // polls.
    std::vector<int> OptionCommandsOfOneCycle() {
        return test::OptionCommandsOfOneCycle(m_dlg, m_port);
    }

    // Searches everything heard since m_heard was last cleared, the fixture's own first cycle
    // included. A test that asks about one step must clear the list before that step. Order and
    // repeats are not looked at.
    bool Heard(ModuleOption option, bool on) const {
        return std::find(m_heard.begin(), m_heard.end(), std::pair(option, on)) != m_heard.end();
    }

    // Changes the module directly, without going through m_controls, so the monitor can learn of
    // it only from a later poll.
    std::string Sim(const std::string& command) { return m_device.Execute(command, m_clock.Now()); }

    // The order of the members matters, since they are built from top to bottom: device, port, rig
    // and loop each take a member declared above them. The callbacks of m_ignoreWindows and
    // m_controls use m_dlg, which is built later. They capture only this, so they may be created
    // early but must not run before m_dlg exists.
    VirtualClock m_clock;
    sim::SimDevice m_device{m_clock.Now(), sim::Scenario{}};
    sim::SimPort m_port{m_device, m_clock, 1};
    test::ControllerRig m_rig{m_port};
    EventLoop m_loop{m_clock};
    std::vector<std::int32_t> m_stored;
    std::vector<std::pair<ModuleOption, bool>> m_heard;
    OptionIgnoreWindows m_ignoreWindows{m_loop, [this](ModuleOption option, bool ignore) {
                                            m_dlg.OnIgnoreMessage(option, ignore);
                                        }};
    ModuleControls m_controls{ModuleControls::Parts{
        .ignoreWindows = m_ignoreWindows,
        .storeThreshold =
            [this](std::int32_t percent) {
                // Records and applies in one callback, so a test can check both that a value was
                // passed on and that the rule now holds it. A refused value must leave both
                // untouched.
                m_stored.push_back(percent);
                m_dlg.SetShutdownThreshold(percent);
            },
        .storePolicy =
            [this](PowerOffRule rule, int minutes) {
                m_policies.emplace_back(rule, minutes);
                // Every rule other than kOnBattery would land in the runtime setting here, so
                // SetPolicy has to refuse kLowCapacity before it calls this.
                if (rule == PowerOffRule::kOnBattery) {
                    m_dlg.SetOnBatteryMinutes(minutes);
                } else {
                    m_dlg.SetRuntimeMinutes(minutes);
                }
                // An empty Failure means success: its description is empty, which is what the
                // policy test takes as "taken".
                return Failure{};
            },
        .runOnMonitor = [this](std::function<void()> work) { m_dlg.Post(std::move(work)); },
        .port = &m_port,
        .note = [this](const std::string& text) { m_notes.push_back(text); },
        .startOverPack = [this](int pack) { m_dlg.StartOverPack(pack); }}};
    // Closes the circle: the controls post their work to this dialog, and the dialog is given the
    // controls to report to.
    CPellamDlg m_dlg{m_rig.Parts(m_port, m_clock, {.controls = &m_controls})};
    // Declared after m_dlg, so the callbacks that fill these two lists must not run while the
    // dialog is being constructed.
    std::vector<std::pair<PowerOffRule, int>> m_policies;
    std::vector<std::string> m_notes;
};

struct RequestCase {
    const char* name;
    ModuleOption option;
    bool on;
    int command;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RequestCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionRequest : public Controls, public testing::WithParamInterface<RequestCase> {};

TEST_P(OptionRequest, GoesOutOnceAtTheNextPollAsTheOptionsCommand) {
    const RequestCase& c = GetParam();
    m_controls.RequestOption(c.option, c.on);
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{c.command});
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{}) << "sent once";
    // The loop has not run since the request, so this call both opens the window and lets it pass.
    // Without it the next cycle's report could fall inside the window and OptionState would not
    // follow the module.
    m_loop.RunFor(OptionIgnoreWindows::kWindow);
    ASSERT_TRUE(m_dlg.RunCycle());
    EXPECT_EQ(m_controls.OptionState(c.option), c.on) << "the module took it and says so";
}

// Each case asks for the opposite of the fixture's resting state, so the final check cannot pass
// on a request that changed nothing.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionRequest,
    testing::Values(RequestCase{"BuzzerSilenced", ModuleOption::kBuzzer, false, 0x44},
                    RequestCase{"LanOn", ModuleOption::kLan, true, 0x47},
                    RequestCase{"PowerOptionOn", ModuleOption::kPower, true, 0x45}));

TEST_F(Controls, TheModulesReportsAreHeardExceptWithinARequestsWindow) {
    EXPECT_EQ(m_controls.OptionState(ModuleOption::kLan), false);
    m_heard.clear();
    ASSERT_EQ(Sim("option lan on"), "ok");  // switched at the module itself
    ASSERT_TRUE(m_dlg.RunCycle());
    EXPECT_EQ(m_controls.OptionState(ModuleOption::kLan), true);
    EXPECT_TRUE(Heard(ModuleOption::kLan, true));

    m_heard.clear();
    m_controls.RequestOption(ModuleOption::kLan, false);
    m_loop.RunFor(std::chrono::milliseconds(0));  // the window opens
    ASSERT_TRUE(m_dlg.RunCycle());  // 0x48 goes out and the module reports the LAN off...
    // A second poll after the command, so that the old state still shown below is due to the
    // window and not to a reading taken before the switch.
    ASSERT_TRUE(m_dlg.RunCycle());
    EXPECT_EQ(m_controls.OptionState(ModuleOption::kLan), true) << "...unheard within the window";
    m_loop.RunFor(OptionIgnoreWindows::kWindow);
    ASSERT_TRUE(m_dlg.RunCycle());
    EXPECT_EQ(m_controls.OptionState(ModuleOption::kLan), false) << "and heard after it";
    EXPECT_TRUE(Heard(ModuleOption::kLan, false));
}

// Two callers (the page, a network client) switching the same option before a poll: the
// last request goes out once, and each caller can follow its own change to the module's
// answer.
TEST_F(Controls, TheLastRequestBeforeAPollWinsAndEachIsFollowedToItsEnd) {
    const auto on = m_controls.RequestOption(ModuleOption::kLan, true, "admin from 192.0.2.7");
    // Replaces the first request before anything was sent, yet the first keeps its own id and
    // stays pending until reports decide it.
    const auto off = m_controls.RequestOption(ModuleOption::kLan, false);
    EXPECT_EQ(m_controls.OptionOutcome(on), ModuleControls::Outcome::kPending);
    m_loop.RunFor(std::chrono::milliseconds(0));
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{0x48}) << "the last one, once";
    m_loop.RunFor(OptionIgnoreWindows::kWindow);
    // Every one of these reports says the LAN is off. That fulfils the second request and
    // contradicts the first, which has failed once kReportsToFail of them have come. Each cycle
    // also checks that nothing is sent again.
    for (int cycle = 0; cycle < ModuleControls::kReportsToFail; ++cycle) {
        EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{});
    }
    EXPECT_EQ(m_controls.OptionOutcome(off), ModuleControls::Outcome::kDone);
    EXPECT_EQ(m_controls.OptionOutcome(on), ModuleControls::Outcome::kFailed);
    // One note for two requests: the second gave no caller's name and so leaves none.
    EXPECT_EQ(m_notes, std::vector<std::string>{"LAN option switched on by admin from 192.0.2.7"});
    // An id that was never handed out gives nullopt, which is distinct from a pending or failed
    // request.
    EXPECT_EQ(m_controls.OptionOutcome(off + 1), std::nullopt);
}

TEST_F(Controls, AChangeTheModuleDoesNotKeepFailsAfterSomeReports) {
    const auto silence = m_controls.RequestOption(ModuleOption::kBuzzer, false, "admin");
    m_loop.RunFor(std::chrono::milliseconds(0));
    EXPECT_EQ(OptionCommandsOfOneCycle(), std::vector<int>{0x44});
    // Done inside the window, after the silence command went out. The reports that follow the
    // window therefore contradict the request.
    ASSERT_EQ(Sim("option buzzer on"), "ok");  // the module sounds again by itself
    m_loop.RunFor(OptionIgnoreWindows::kWindow);
    ASSERT_TRUE(m_dlg.RunCycle());
    EXPECT_EQ(m_controls.OptionOutcome(silence), ModuleControls::Outcome::kPending)
        << "one cycle's reports are not enough to give up";
    // Stops as soon as the outcome is settled, so the test does not depend on the exact cycle. The
    // bound keeps it from looping forever if the request stays pending.
    for (int cycle = 0; cycle < ModuleControls::kReportsToFail &&
                        m_controls.OptionOutcome(silence) == ModuleControls::Outcome::kPending;
         ++cycle) {
        ASSERT_TRUE(m_dlg.RunCycle());
    }
    EXPECT_EQ(m_controls.OptionOutcome(silence), ModuleControls::Outcome::kFailed);
    EXPECT_EQ(m_notes, std::vector<std::string>{"Buzzer switched off by admin"});
}

TEST_F(Controls, ARequestNotYetSentIsNotJudgedByTheModulesReports) {
    ASSERT_EQ(Sim("fault silence on"), "ok");
    const auto lan = m_controls.RequestOption(ModuleOption::kLan, true);
    m_loop.RunFor(OptionIgnoreWindows::kWindow);
    // Twice the number of reports that fails a request, so an implementation that counted cycles
    // instead of the module's answers would be caught here.
    for (int cycle = 0; cycle < 2 * ModuleControls::kReportsToFail; ++cycle) {
        m_dlg.RunCycle();
    }
    EXPECT_EQ(m_controls.OptionOutcome(lan), ModuleControls::Outcome::kPending);
}

TEST_F(Controls, PowerOffPoliciesAreCheckedBeforeTheyAreStoredOrApplied) {
    struct Case {
        PowerOffRule rule;
        int minutes;
        bool taken;
    };
    // The accepted range is 0 to 1440, tested at both ends and one step outside. The last case has
    // minutes that would be accepted for another rule, so it is refused for its rule alone.
    for (const Case& c :
         {Case{PowerOffRule::kOnBattery, 10, true}, Case{PowerOffRule::kRuntime, 5, true},
          Case{PowerOffRule::kOnBattery, 0, true}, Case{PowerOffRule::kRuntime, 1440, true},
          Case{PowerOffRule::kRuntime, 1441, false}, Case{PowerOffRule::kOnBattery, -1, false},
          Case{PowerOffRule::kLowCapacity, 10, false}}) {
        SCOPED_TRACE(std::to_string(c.minutes));
        m_policies.clear();
        const std::string refusal = m_controls.SetPolicy(c.rule, c.minutes).Describe();
        EXPECT_EQ(refusal.empty(), c.taken) << refusal;
        EXPECT_EQ(m_policies.size(), c.taken ? 1u : 0u);
    }
    // The last accepted values: 0 replaced 10 and 1440 replaced 5, while the refused -1 and 1441
    // that came later changed nothing.
    EXPECT_EQ(m_dlg.Decision().OnBattery().Minutes(), 0);
    EXPECT_EQ(m_dlg.Decision().Runtime().Minutes(), 1440);
}

// A new pack in place A: its record starts anew at the monitor's next cycle, here and in
// the settings; B keeps its own.
TEST_F(Controls, ANewPackStartsItsRecordAnewAtTheNextCycle) {
    m_dlg.ThreadStart();
    Sim("load 40");
    m_dlg.RunCycle();
    Sim("dc off");
    // Runs on battery until pack A is at 70 or below. The limit of 1000 cycles ends the loop even
    // if the pack never drains that far.
    for (int i = 0; i < 1000 && m_device.Module().packs[0].capacity > 70; ++i) {
        m_dlg.RunCycle();
    }
    Sim("dc on");
    m_dlg.RunCycle();
    ASSERT_EQ(m_rig.settings.Read("PackASpans"), 1);

    // Packs are counted from 0, so 0 is A, 1 is B and 2 is the first index refused.
    EXPECT_EQ(m_controls.NewPack(2).Describe(), "There are packs A and B only");
    // A Failure tests true when there is something to report, so false here means the request was
    // accepted.
    EXPECT_FALSE(m_controls.NewPack(0, "root"));
    EXPECT_EQ(m_notes.back(), "Battery A is a new pack, said by root: its charge is counted anew");
    EXPECT_EQ(m_rig.settings.Read("PackASpans"), 1) << "not before the monitor's cycle";
    m_dlg.RunCycle();
    EXPECT_EQ(m_rig.settings.Read("PackASpans"), 0);
    EXPECT_EQ(m_rig.settings.Read("PackAFullMah"), 0);
    // The same cut gave B a span too, so this 1 shows that only A's record was cleared.
    EXPECT_EQ(m_rig.settings.Read("PackBSpans"), 1);
}

struct ThresholdCase {
    std::int32_t percent;
    bool taken;
};
void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << c.percent;
}

class ThresholdRequest : public Controls, public testing::WithParamInterface<ThresholdCase> {};

// Each case gets a fresh fixture, so a refused percent must leave the rule at its default. An
// accepted one is in force as soon as SetThreshold returns, with no cycle in between.
TEST_P(ThresholdRequest, IsCheckedBeforeItIsStoredOrApplied) {
    const ThresholdCase& c = GetParam();
    const std::string refusal = m_controls.SetThreshold(c.percent).Describe();
    if (c.taken) {
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(m_stored, std::vector<std::int32_t>{c.percent});
        EXPECT_EQ(m_dlg.LowCapacity().Threshold(), c.percent);
    } else {
        EXPECT_NE(refusal, "");
        EXPECT_TRUE(m_stored.empty());
        EXPECT_EQ(m_dlg.LowCapacity().Threshold(), LowCapacityRule::kDefaultThreshold);
    }
}

// The limits are 5 and 100, each tested with its refused neighbour, 4 and 101. The two extremes of
// the type guard against a check that overflows.
INSTANTIATE_TEST_SUITE_P(Percents, ThresholdRequest,
                         testing::Values(ThresholdCase{-1, false}, ThresholdCase{0, false},
                                         ThresholdCase{4, false}, ThresholdCase{5, true},
                                         ThresholdCase{100, true}, ThresholdCase{101, false},
                                         ThresholdCase{INT32_MIN, false},
                                         ThresholdCase{INT32_MAX, false}));

TEST_F(Controls, PortWorkRunsOnTheMonitorAtItsNextCycleAndSaysWhy) {
    std::vector<ModuleControls::PortResult> results;
    m_controls.ClosePort([&](const ModuleControls::PortResult& r) { results.push_back(r); });
    EXPECT_TRUE(results.empty()) << "not before the cycle";
    // RunNotices carries out the posted work without a RunCycle, so the port's state afterwards
    // comes from the request alone.
    m_dlg.RunNotices();
    ASSERT_EQ(results.size(), 1U);
    EXPECT_FALSE(results[0].open);
    EXPECT_FALSE(m_port.IsOpen());

    m_controls.OpenPort(7, [&](const ModuleControls::PortResult& r) { results.push_back(r); });
    m_dlg.RunNotices();
    ASSERT_EQ(results.size(), 2U);
    EXPECT_FALSE(results[1].open) << "the simulated module is on port 1 alone";
    EXPECT_NE(results[1].error.reason, PortError::Reason::kNone);

    m_controls.OpenPort(1, [&](const ModuleControls::PortResult& r) { results.push_back(r); });
    m_dlg.RunNotices();
    ASSERT_EQ(results.size(), 3U);
    EXPECT_TRUE(results[2].open);
}

// The standalone program's steering on the same controls and line: the module's network
// settings are read on the monitor thread at a cycle's start, never inside a poll, and the
// answer is handed to the front's thread rather than run on the monitor's.
class Steering : public Controls {
protected:
    void Answer() {
        // Takes the whole list before running it. An answer that queues another one then adds to
        // the emptied m_answers, not to the vector being walked, and the new one waits for the
        // next call.
        for (auto answers = std::exchange(m_answers, {}); auto& answer : answers) {
            answer();
        }
    }

    std::vector<std::function<void()>> m_answers;
    // Uses m_dlg.Link() and m_rig, which exist by now because the base fixture is fully built
    // before these members.
    LocalSteering m_steering{
        {.controls = m_controls,
         .settings = m_rig.settings,
         .link = m_dlg.Link(),
         .clock = m_clock,
         .runOnMonitor = [this](std::function<void()> work) { m_dlg.Post(std::move(work)); },
         .answer = [this](std::function<void()> answer) { m_answers.push_back(std::move(answer)); },
         .moduleAnswering = {}}};
};

TEST_F(Steering, NetworkSettingsAreReadBetweenCyclesAndAnsweredOnTheFrontsThread) {
    m_device.Module().lan.hostName = "ups7";
    // Two layers: the optional tells whether an answer has come at all, the Expected inside it
    // whether the read succeeded.
    std::optional<Expected<LanConfig>> read;
    m_steering.ReadNetworkSettings([&](const Expected<LanConfig>& settings) { read = settings; });
    // Marks where this cycle's requests begin, so those of the fixture's first cycle are not
    // mistaken for them.
    const std::size_t before = m_device.Requests().size();
    ASSERT_TRUE(m_dlg.RunCycle());
    EXPECT_FALSE(read.has_value()) << "not answered on the monitor thread";
    Answer();
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(*read) << read->Error().Describe();
    EXPECT_EQ((*read)->hostName, "ups7");

    const auto requests = m_device.Requests();
    std::size_t lastLan = 0;
    // Starts at the end as "not found yet", and the test for that value below makes only the first
    // select count.
    std::size_t firstSelect = requests.size();
    for (std::size_t i = before; i < requests.size(); ++i) {
        const std::uint8_t code = requests[i][0];
        if (code >= lan_command::kReadIp && code <= lan_command::kReadMac) {
            lastLan = i;
        } else if (code == command::kSelectA && firstSelect == requests.size()) {
            firstSelect = i;
        }
    }
    // If before is 10, LAN reads at 10 to 14 and the first select at 15 give 14 > 10 and 14 < 15.
    // With no LAN read lastLan stays 0 and this check fails.
    EXPECT_GT(lastLan, before);
    EXPECT_LT(lastLan, firstSelect) << "the whole read before the cycle's poll";
}

}  // namespace
}  // namespace korvel
