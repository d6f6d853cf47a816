/*
 * Checks how the alarm rules turn a cycle's inputs into tray icons, balloons, log lines and
 * pop-ups. A test fills an AlarmInputs, hands it over with SetAlarmInputs and moves the virtual
 * clock; timers on the event loop then work out a state and apply it, and the test reads what the
 * recording tray and the log kept. Inputs have no visible effect until the loop runs, so they are
 * set before time is advanced. The rules remember what they last showed, so several tests run the
 * loop again on changed inputs to see what is repeated and what is not.
 */
#include "monitor/alarm_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/virtual_clock.h"
#include "tests/support/monitor_fakes.h"

namespace korvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class AlarmRulesTest : public testing::Test {
protected:
    // Start itself puts an icon on the tray; clearing the record lets the tests count only the
    // calls that come from later runs.
    void SetUp() override {
        m_rules.Start();
        m_tray.calls.clear();
    }

    // A negative capacity means the pack is absent. It is raised to 0 before the cast, since -1 as
    // a 16-bit unsigned value would read as 65535. noBattery stays false even with both packs
    // absent, so a test that needs it must set it.
    AlarmInputs OnBattery(int capacityA, int capacityB) {
        AlarmInputs in;
        in.present = {capacityA >= 0, capacityB >= 0};
        in.capacity = {static_cast<std::uint16_t>(std::max(capacityA, 0)),
                       static_cast<std::uint16_t>(std::max(capacityB, 0))};
        in.noBattery = false;
        in.answering = true;
        in.reported = true;
        return in;
    }

    // Runs the loop long enough for one rules run and its tray update.
    void OneRun() { m_loop.RunFor(seconds(3)); }

    // The loop refers to the clock, and the rules to the loop, tray and log, so this order of
    // members matters: each is built after what it uses and destroyed before it.
    VirtualClock m_clock;
    EventLoop m_loop{m_clock};
    test::RecordingTray m_tray;
    // A fixed time source keeps the log independent of the machine's clock.
    CSysLog m_log{[] { return std::time_t{1236085509}; }};
    // The same recorder is passed for both tray parameters, so icons, balloons and pop-ups are all
    // found in m_tray.
    AlarmRules m_rules{m_loop, m_tray, m_tray, m_log};
};

// Builds its own objects because the fixture has already called Start and dropped the icon call
// checked here.
TEST(AlarmRulesStart, ShowsTheApplicationIconAndStartsBothTimers) {
    VirtualClock clock;
    EventLoop loop(clock);
    test::RecordingTray tray;
    CSysLog log;
    AlarmRules rules(loop, tray, tray, log);
    rules.Start();
    EXPECT_EQ(tray.calls,
              (std::vector<test::TrayCall>{
                  {.kind = "icon",
                   .icon = 103,
                   .text = "Korvel Smart Battery Monitor\nClick to open the monitor"}}));
    EXPECT_TRUE(loop.TimerRunning(AlarmRules::kTimerPopup));
    EXPECT_TRUE(loop.TimerRunning(AlarmRules::kTimerRules));
    EXPECT_EQ(rules.TrayState(), 15);
}

TEST_F(AlarmRulesTest, RunsStartAboutEveryThreeSeconds) {
    const auto start = m_clock.Now();
    AlarmInputs in = OnBattery(95, 86);
    m_rules.SetAlarmInputs(in);
    m_loop.RunFor(milliseconds(1000));
    EXPECT_EQ(m_rules.TrayState(), 2) << "first run after 1 s";
    EXPECT_TRUE(m_tray.Of("icon").empty()) << "the state is applied 2 s later";
    m_loop.RunFor(milliseconds(2000));
    ASSERT_EQ(m_tray.Of("icon").size(), 1u);
    EXPECT_EQ(m_clock.Now() - start, seconds(3));
    // The run at 1 s was applied at 3 s, so the next one is due at 4 s. These inputs arrive at 3
    // s: at 3.999 s the old state must still stand, and the last millisecond brings the new one.
    in.capacity = {60, 45};
    m_rules.SetAlarmInputs(in);
    m_loop.RunFor(milliseconds(999));
    EXPECT_EQ(m_rules.TrayState(), 2);
    m_loop.RunFor(milliseconds(1));
    EXPECT_EQ(m_rules.TrayState(), 6) << "next run 1 s after the previous one was applied";
}

struct StateCase {
    const char* name;
    int capacityA;  // -1: absent
    int capacityB;
    bool dc;
    int state;
    int icon;
    // Only the end of the tooltip is compared, as the text before it is the same for the cases.
    const char* tooltipEnd;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in StateCase's namespace; a
// failing case is then printed by its name instead of its bytes.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayStates : public AlarmRulesTest, public testing::WithParamInterface<StateCase> {};

TEST_P(TrayStates, FollowDcInputAndCapacity) {
    const StateCase& c = GetParam();
    AlarmInputs in = OnBattery(c.capacityA, c.capacityB);
    in.dcInput = c.dc;
    m_rules.SetAlarmInputs(in);
    OneRun();
    EXPECT_EQ(m_rules.TrayState(), c.state);
    const auto icons = m_tray.Of("icon");
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].icon, c.icon);
    const std::string tooltip = icons[0].text;
    EXPECT_EQ(tooltip.substr(tooltip.size() - std::string(c.tooltipEnd).size()), c.tooltipEnd);
}

// Two packs are judged together: 95 + 86 = 181 of 200 gives "> 90%", while 90 + 89 = 179 gives "<
// 90%". The limits belong to the upper band: a single pack at exactly 90 is "> 90%", and 10 + 10,
// which is 10% of 200, is "< 20%" and not "< 10%". The names become part of the test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    States, TrayStates,
    testing::Values(
        StateCase{"two_packs_181", 95, 86, false, 2, 208, "Capacity > 90%"},
        StateCase{"two_packs_179", 90, 89, false, 3, 217, "Capacity < 90%"},
        StateCase{"two_packs_20", 10, 10, false, 10, 210, "Capacity < 20%"},
        StateCase{"one_pack_9", 9, -1, false, 11, 209, "Capacity < 10%"},
        StateCase{"one_pack_90", -1, 90, false, 2, 208, "Capacity > 90%"},
        StateCase{"one_pack_50", 50, -1, false, 6, 214, "Capacity < 60%"},
        StateCase{"dc_and_full_packs", 100, 100, true, 12, 103, "DC Input: On\nBattery: Full"},
        StateCase{"dc_without_packs", -1, -1, true, 13, 230, "DC Input: On\nBattery: Off"},
        StateCase{"no_dc_no_packs", -1, -1, false, 14, 103, "DC Input: Off\nBattery: Off"}),
    [](const auto& info) { return std::string(info.param.name); });

// Before the first cycle's report the start's tooltip stays; once a cycle found the port
// closed or the module silent, the tray says so: never "DC Input: Off", and no notice from
// flags it did not send.
TEST_F(AlarmRulesTest, ModuleNotAnsweringIsShownAsUnknownNeverOff) {
    m_rules.SetAlarmInputs(AlarmInputs{});
    OneRun();
    EXPECT_EQ(m_rules.TrayState(), AlarmRules::kStartState) << "nothing reported yet";
    EXPECT_TRUE(m_tray.calls.empty());
    // Reported but not answering, which is what tells this case from the one above, where no
    // report has come at all.
    AlarmInputs silent;
    silent.reported = true;
    m_rules.SetAlarmInputs(silent);
    OneRun();
    EXPECT_EQ(m_rules.TrayState(), AlarmRules::kNotAnsweringState);
    EXPECT_EQ(
        m_tray.calls,
        (std::vector<test::TrayCall>{{.kind = "icon",
                                      .icon = 103,
                                      .text = "Korvel Smart Battery Monitor\nKorvel module not "
                                              "answering: DC input and packs unknown"}}));

    // Low packs with their flags set would normally raise a notice; with answering false the flags
    // are ignored, and the unchanged state sends no second icon.
    AlarmInputs in = OnBattery(5, 5);
    in.capacityLow = {true, true};
    in.answering = false;
    m_rules.SetAlarmInputs(in);
    OneRun();
    EXPECT_EQ(m_tray.calls.size(), 1u) << "same state, no balloon";
    EXPECT_TRUE(m_log.History().empty());
}

// noBattery is still false here, so the notices are held back without its help.
TEST_F(AlarmRulesTest, NoPackMeansNoNoticesWhateverTheFlags) {
    AlarmInputs in = OnBattery(-1, -1);
    in.dcInput = true;
    in.full = {true, true};
    in.over60 = {true, true};
    m_rules.SetAlarmInputs(in);
    OneRun();
    EXPECT_TRUE(m_tray.Of("balloon").empty());
    EXPECT_EQ(m_tray.Of("icon").back().icon, 230);
}

TEST_F(AlarmRulesTest, ChargingAnimatesAndStopsWhenChargingEnds) {
    AlarmInputs in = OnBattery(80, 70);
    in.dcInput = true;
    in.charging = {false, true};
    m_rules.SetAlarmInputs(in);
    OneRun();
    EXPECT_EQ(m_rules.TrayState(), 1);
    EXPECT_TRUE(m_loop.TimerRunning(AlarmRules::kTimerAnimateB));
    m_tray.calls.clear();
    // The first tick shows 199, the ninth 207, the tenth wraps to 198 and the eleventh shows 199
    // again. A rules run is also applied within this time, but its state is still 1, so it adds no
    // icon to the list.
    m_loop.RunFor(milliseconds(3300));  // 11 ticks of 300 ms: frames 0 to 9, then 0 again
    std::vector<int> frames;
    for (const auto& call : m_tray.Of("icon")) {
        frames.push_back(call.icon);
        EXPECT_EQ(call.text, "Korvel Smart Battery Monitor\nBattery B is charging");
    }
    EXPECT_EQ(frames, (std::vector<int>{199, 200, 201, 202, 203, 204, 205, 206, 207, 198, 199}));

    // The loop stands at 6.3 s, so the next run comes at 7 s and is applied at 9 s. The animation
    // goes on until then, which is why only the last icon is checked. With no pack charging the
    // text is "Full" even at 80 and 70: the charging flags decide, not the percentages.
    in.charging = {false, false};
    m_rules.SetAlarmInputs(in);
    m_loop.RunFor(seconds(4));
    EXPECT_FALSE(m_loop.TimerRunning(AlarmRules::kTimerAnimateB));
    EXPECT_EQ(
        m_tray.Of("icon").back(),
        (test::TrayCall{.kind = "icon",
                        .icon = 103,
                        .text = "Korvel Smart Battery Monitor\nDC Input: On\nBattery: Full"}));
}

TEST_F(AlarmRulesTest, ConditionListIsShownAndLoggedOncePerChange) {
    AlarmInputs in = OnBattery(8, -1);
    in.capacityLow = {true, false};
    in.over60 = {true, false};
    in.readings.dcInput = false;
    // The absent pack has no reading at all, unlike in.capacity, where it is 0.
    in.readings.capacity = {8, std::nullopt};
    std::vector<EventReadings> written;
    // The listener keeps a reference to a local vector, so the loop must not run after the test
    // body returns.
    m_log.AddListener([&](const LogEvent& e) { written.push_back(e.readings); });
    m_rules.SetAlarmInputs(in);
    OneRun();
    OneRun();
    const auto balloons = m_tray.Of("balloon");
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].icon, TrayView::kWarning);
    EXPECT_EQ(balloons[0].text,
              "Battery A Capacity is lower than 10%\nBattery A Temperature is over 60C\n");
    const auto history = m_log.History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].mark, CSysLog::kNotice);
    EXPECT_NE(history[0].line.find("Battery A Temperature is over 60C"), std::string::npos);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], in.readings) << "the line records the cycle's readings";
}

// One run can raise two balloons: the full notice goes first and the condition list follows as a
// separate one, each with its own timeout.
TEST_F(AlarmRulesTest, NoticesStayLongEnoughToBeRead) {
    AlarmInputs in = OnBattery(8, -1);
    in.capacityLow = {true, false};
    in.full = {false, true};
    m_rules.SetAlarmInputs(in);
    OneRun();
    ASSERT_EQ(m_tray.Of("balloon").size(), 2u);
    EXPECT_EQ(m_tray.Of("balloon")[0].text, "Battery B is full") << "the rules' order";
    EXPECT_EQ(m_tray.balloonTimeouts, (std::vector<int>{10000, 10000}));
}

// The run with no conditions does not make the rules forget the last list shown, so the same text
// stays quiet when it returns. The full notice behaves differently, as the next test shows.
TEST_F(AlarmRulesTest, SameListComingBackIsNotShownAgain) {
    AlarmInputs in = OnBattery(50, -1);
    in.over60 = {true, false};
    m_rules.SetAlarmInputs(in);
    OneRun();
    in.over60 = {false, false};
    m_rules.SetAlarmInputs(in);
    OneRun();
    in.over60 = {true, false};
    m_rules.SetAlarmInputs(in);
    OneRun();
    ASSERT_EQ(m_tray.Of("balloon").size(), 1u);
    EXPECT_EQ(m_tray.Of("balloon")[0].text, "Battery A Temperature is over 60C\n");
}

// Two runs with the flag set give one balloon. A run with the flag clear re-arms the notice, so
// the flag's return gives the second.
TEST_F(AlarmRulesTest, FullNoticeComesAgainOnlyAfterAGap) {
    AlarmInputs in = OnBattery(100, -1);
    in.dcInput = true;
    in.full = {true, false};
    m_rules.SetAlarmInputs(in);
    OneRun();
    OneRun();
    ASSERT_EQ(m_tray.Of("balloon").size(), 1u);
    EXPECT_EQ(m_tray.Of("balloon")[0].text, "Battery A is full");
    EXPECT_EQ(m_tray.Of("balloon")[0].icon, TrayView::kInformation);
    in.full = {false, false};
    m_rules.SetAlarmInputs(in);
    OneRun();
    in.full = {true, false};
    m_rules.SetAlarmInputs(in);
    OneRun();
    EXPECT_EQ(m_tray.Of("balloon").size(), 2u);
}

// The class selects the voltage named in the line. With -1 there is none to name, so the flag
// alone leaves the list empty; class 1 gives the 12.6V line.
TEST_F(AlarmRulesTest, VoltageOfAnUnknownClassAddsNoLine) {
    AlarmInputs in = OnBattery(50, -1);
    in.voltageHigh = {true, false};
    in.voltageClass = {-1, -1};
    m_rules.SetAlarmInputs(in);
    OneRun();
    EXPECT_TRUE(m_tray.Of("balloon").empty());
    in.voltageClass = {1, -1};
    m_rules.SetAlarmInputs(in);
    OneRun();
    ASSERT_EQ(m_tray.Of("balloon").size(), 1u);
    EXPECT_EQ(m_tray.Of("balloon")[0].text, "Battery A voltage is over 12.6V\n");
}

// Clearing the latch allows a single pop-up, which sets it again although the low capacity lasts.
// In the last part the latch is open and the capacity still low, so noBattery alone holds the
// window back.
TEST_F(AlarmRulesTest, PopUpOnlyAfterTheUserMinimisedOnce) {
    AlarmInputs in = OnBattery(5, -1);
    in.capacityLow = {true, false};
    m_rules.SetAlarmInputs(in);
    m_loop.RunFor(seconds(5));
    EXPECT_EQ(m_tray.popUps, 0) << "the latch is set at start";
    m_rules.ClearPopupLatch();
    m_loop.RunFor(seconds(5));
    EXPECT_EQ(m_tray.popUps, 1) << "once, then latched again";
    in.noBattery = true;
    m_rules.SetAlarmInputs(in);
    m_rules.ClearPopupLatch();
    m_loop.RunFor(seconds(5));
    EXPECT_EQ(m_tray.popUps, 1) << "not without a battery";
}

}  // namespace
}  // namespace korvel
