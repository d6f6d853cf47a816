// The wake alarm's schedule: the first alarm of a cut, the back-off of a boot the alarm
// started that finds the cut still on, and a fresh start once DC input is seen.

#include "monitor/wake_schedule.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvel {
namespace {

constexpr std::time_t kCut = 1797429900;  // the first power-off
constexpr int kBase = 30;

TEST(WakeSchedule, EachBootTheAlarmStartsInTheSameCutWaitsTwiceAsLongUpToADay) {
    // The first power-off of a cut, on a boot nothing armed.
    WakeSchedule first({}, kCut - 3600);
    EXPECT_FALSE(first.StartedByAlarm());
    auto armed = first.Arm(kCut, kBase);
    ASSERT_TRUE(armed);
    EXPECT_EQ(armed->armedFor, kCut + 30 * 60);
    EXPECT_EQ(armed->step, 0);

    // Each boot the alarm starts (a minute after its time) powers off again at once.
    const int expected[] = {60, 120, 240, 480, 960, 1440, 1440};
    for (const int minutes : expected) {
        const std::time_t booted = armed->armedFor + 60;
        WakeSchedule next(*armed, booted);
        ASSERT_TRUE(next.StartedByAlarm());
        const std::time_t powerOff = booted + 90;
        armed = next.Arm(powerOff, kBase);
        ASSERT_TRUE(armed);
        EXPECT_EQ(armed->armedFor - powerOff, minutes * 60);
    }
}

TEST(WakeSchedule, DcInputSeenOrABootNotTheAlarmsStartsTheNextCutAfresh) {
    const WakeSchedule::Stored stored{.armedFor = kCut + 60 * 60, .step = 3};
    struct Case {
        const char* name;
        std::time_t booted;
        bool dcSeen;
        bool startedByAlarm;
        int step;
    };
    for (const Case& c : {
             Case{"the alarm's start, cut still on", stored.armedFor + 30, false, true, 4},
             Case{"the alarm's start, then DC back", stored.armedFor + 30, true, true, 0},
             Case{"started by hand before the alarm", stored.armedFor - 600, false, false, 0},
             Case{"started long after the alarm", stored.armedFor + 3600, false, false, 0},
         }) {
        SCOPED_TRACE(c.name);
        WakeSchedule schedule(stored, c.booted);
        EXPECT_EQ(schedule.StartedByAlarm(), c.startedByAlarm);
        if (c.dcSeen) {
            EXPECT_TRUE(schedule.DcSeen()) << "what is kept is forgotten";
            EXPECT_FALSE(schedule.DcSeen()) << "once";
        }
        const auto armed = schedule.Arm(c.booted + 120, kBase);
        ASSERT_TRUE(armed);
        EXPECT_EQ(armed->step, c.step);
    }
    EXPECT_FALSE(WakeSchedule({}, kCut).DcSeen()) << "nothing kept, nothing to forget";
    // A kept step no power-off wrote (a hand-edited or damaged file) stays within a day.
    WakeSchedule edited({.armedFor = kCut, .step = std::numeric_limits<int>::max()}, kCut);
    const auto capped = edited.Arm(kCut + 60, kBase);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->armedFor - (kCut + 60), WakeSchedule::kMostMinutes * 60);
    EXPECT_EQ(capped->step, WakeSchedule::kMostSteps + 1);
    EXPECT_FALSE(WakeSchedule(stored, kCut).Arm(kCut, 0)) << "0 minutes: no alarm";
}

}  // namespace
}  // namespace korvel
