// The power-off policies as pure rules against scenarios on a timeline of cycles, and the
// decision that combines them with the module's request.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "monitor/power_off_decision.h"

namespace korvel {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// One cycle of the simulated timeline. The cuts and limits used with it are whole multiples of 5
// s, so a deadline falls exactly on a cycle and the expected times can be compared for equality.
constexpr seconds kCycle{5};

// Builds a snapshot with every pack present. `runTime` is the total in minutes for both packs
// together, because the runtime rule adds up the present packs, while `capacity` is given to each
// pack.
BatterySnapshot Packs(bool dcInput, int capacity = 80, int runTime = 120) {
    BatterySnapshot s;
    s.dcInput = dcInput;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        s.present[i] = true;
        s.values[i].capacity = static_cast<std::uint16_t>(capacity);
        // The first pack takes the larger half, so an odd total survives the integer division: 5
        // becomes 3 and 2, where two plain halves would add up to 4.
        s.values[i].remainingTime =
            static_cast<std::uint16_t>(i == 0 ? runTime - runTime / 2 : runTime / 2);
    }
    return s;
}

// A cut from `cutAt` lasting `cut` (to the end of the run when nothing), one cycle every
// 5 s for `run`: when the rule warned and when it fired, as times since the start.
struct Timeline {
    std::optional<seconds> warned;
    std::optional<seconds> fired;
};

// Feeds a fresh rule one answered snapshot per cycle and notes when each verdict came. The rule
// sees nothing but the clock time and the DC flag change, and it goes on being called after it has
// fired, so a repeated verdict shows up as a failure.
Timeline RunOnBattery(int limit, seconds cutAt, std::optional<seconds> cut, seconds run) {
    OnBatteryRule rule;
    rule.SetMinutes(limit);
    Timeline seen;
    const Clock::time_point start{};
    for (seconds t{0}; t <= run; t += kCycle) {
        // The cut is half open: the cycle at exactly `cutAt + *cut` already has DC input. A cut of
        // 595 s from 100 s is last seen on battery at 690 s and is over at 695 s, one cycle before
        // a 10 min deadline at 700 s.
        const bool off = t >= cutAt && (!cut || t < cutAt + *cut);
        switch (rule.Apply(start + t, Packs(!off), true)) {
            case OnBatteryRule::Verdict::kWarn:
                EXPECT_FALSE(seen.warned) << "warned twice";
                seen.warned = t;
                break;
            case OnBatteryRule::Verdict::kFire:
                EXPECT_FALSE(seen.fired) << "fired twice";
                seen.fired = t;
                break;
            case OnBatteryRule::Verdict::kNone:
                break;
        }
    }
    return seen;
}

TEST(OnBatteryRuleTest, FiresExactlyWhenTheCutHasLastedItsMinutesAndNeverAfterDcReturned) {
    struct Case {
        const char* name;
        int limit;
        std::optional<seconds> cut;
        std::optional<seconds> warned;
        std::optional<seconds> fired;
    };
    const seconds cutAt{100};
    // Expected times count from the start of the run, not from the cut. With the cut at 100 s, a 2
    // min policy warns at 160 s and would fire at 220 s, but a 90 s cut has ended at 190 s. A 1
    // min policy would have to warn at the very start of the cut, so it gives no warning, and a
    // limit of 0 turns the rule off.
    const Case cases[] = {
        {"a cut of 90 s under a 2 min policy", 2, seconds(90), cutAt + minutes(1), std::nullopt},
        {"a cut of 20 min under a 10 min policy", 10, minutes(20), cutAt + minutes(9),
         cutAt + minutes(10)},
        {"DC back 5 s before the deadline", 10, minutes(10) - seconds(5), cutAt + minutes(9),
         std::nullopt},
        {"a 1 min policy has no warning", 1, minutes(5), std::nullopt, cutAt + minutes(1)},
        {"the policy off", 0, minutes(30), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The longest cut ends at 1900 s and the run goes on to 2400 s, so a verdict given after
        // DC returned would be caught as well.
        const Timeline seen = RunOnBattery(c.limit, cutAt, c.cut, minutes(40));
        EXPECT_EQ(seen.warned, c.warned);
        EXPECT_EQ(seen.fired, c.fired);
    }
}

TEST(OnBatteryRuleTest, SilenceNeitherEndsTheCutNorDecides) {
    OnBatteryRule rule;
    rule.SetMinutes(2);
    const Clock::time_point start{};
    EXPECT_EQ(rule.Apply(start, Packs(false), true), OnBatteryRule::Verdict::kNone);
    // The module is gone for three minutes: its silence decides nothing.
    EXPECT_EQ(rule.Apply(start + minutes(3), Packs(true), false), OnBatteryRule::Verdict::kNone);
    // The silent snapshot claimed DC input, yet the count still runs from the first on-battery
    // cycle. Had that flag been believed, there would be no time on battery here.
    EXPECT_EQ(rule.OnBatteryFor(start + minutes(3)), minutes(3));
    // The first answered cycle after the silence is at 3 min 5 s, past both the warning at 1 min
    // and the limit at 2 min. The rule then fires at once rather than warning first.
    EXPECT_EQ(rule.Apply(start + minutes(3) + kCycle, Packs(false), true),
              OnBatteryRule::Verdict::kFire);
    // A new cut starts the count again.
    EXPECT_EQ(rule.Apply(start + minutes(4), Packs(true), true), OnBatteryRule::Verdict::kNone);
    EXPECT_EQ(rule.OnBatteryFor(start + minutes(4)), std::nullopt);
}

TEST(RuntimeRuleTest, FallingRunTimeFiresOnTheThirdCycleUnderTheLimit) {
    RuntimeRule rule;
    rule.SetMinutes(5);
    std::optional<int> firedAt;
    // The loop carries on to 0 after the rule has fired, still under the limit, to show that it
    // fires once and not on each further cycle. The 5 itself is not counted, as the limit must be
    // undercut.
    for (int runTime = 12; runTime >= 0; --runTime) {
        if (rule.Apply(Packs(false, 50, runTime), true)) {
            EXPECT_FALSE(firedAt) << "fired twice";
            firedAt = runTime;
        }
    }
    EXPECT_EQ(firedAt, 2) << "under 5 at 4, 3 and 2 minutes";
}

// A worn pack's register promises an hour; the monitor's count says four minutes are left:
// the count decides, the registers bound it, and stand alone while there is no count.
TEST(RuntimeRuleTest, TheMonitorsEstimateDecidesOnceThereIsOne) {
    // The rule goes by the smaller of the estimate and the sum of the registers: 4 and 60 give 4,
    // which is under 5; 30 and 60 give 30, which is not; 30 and 2 give 2.
    const struct {
        const char* name;
        std::optional<int> estimate;
        int registers;
        bool fires;
    } cases[] = {
        {"the estimate under the limit", 4, 60, true},
        {"the estimate over it", 30, 60, false},
        {"an estimate over the registers: the registers", 30, 2, true},
        {"no estimate yet: the registers", std::nullopt, 2, true},
    };
    for (const auto& c : cases) {
        RuntimeRule rule;
        rule.SetMinutes(5);
        bool fired = false;
        // `fired` keeps only the last cycle's answer. As the rule fires once, a true case passes
        // only if it fires on exactly the last of the `kCycles` calls, not earlier.
        for (int cycle = 0; cycle < RuntimeRule::kCycles; ++cycle) {
            rule.SetEstimate(c.estimate);
            fired = rule.Apply(Packs(false, 50, c.registers), true);
        }
        EXPECT_EQ(fired, c.fires) << c.name;
        EXPECT_EQ(rule.RunTime(Packs(false, 50, c.registers)),
                  std::min(c.estimate.value_or(c.registers), c.registers))
            << c.name;
    }
}

TEST(RuntimeRuleTest, HoldsOnlyOnBatteryWithAPackAndAnAnsweringModule) {
    struct Case {
        const char* name;
        BatterySnapshot s;
        bool answered;
        bool fires;
    };
    // The registers read 0, which is under any limit, so only the absence of both packs keeps the
    // rule from firing.
    BatterySnapshot noPacks = Packs(false, 0, 0);
    noPacks.present = {false, false};
    // Pack A is absent but its register says 300 min. Counting it would hide that pack B, the only
    // one present, has 0 min left.
    BatterySnapshot packBOnly = Packs(false, 50, 0);
    packBOnly.present[0] = false;
    packBOnly.values[0].remainingTime = 300;
    const Case cases[] = {
        {"on battery, 2 min left", Packs(false, 50, 2), true, true},
        {"on DC input", Packs(true, 50, 2), true, false},
        {"silent module", Packs(false, 50, 2), false, false},
        {"no pack present", noPacks, true, false},
        {"an absent pack's time does not count", packBOnly, true, true},
        {"exactly the limit is not under it", Packs(false, 50, 6), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeRule rule;
        rule.SetMinutes(6);
        bool fired = false;
        for (int cycle = 0; cycle < RuntimeRule::kCycles; ++cycle) {
            fired = rule.Apply(c.s, c.answered);
        }
        EXPECT_EQ(fired, c.fires);
    }
}

TEST(PowerOffDecisionTest, FirstRuleDecidesAndDcBackCallsAPolicyOff) {
    using Kind = PowerOffDecision::Step::Kind;
    PowerOffDecision decision;
    decision.OnBattery().SetMinutes(2);
    decision.Runtime().SetMinutes(5);
    const Clock::time_point start{};
    Clock::time_point now = start;
    // Run time and time on battery cross their limits in the same cycle; the run time,
    // checked first, decides.
    PowerOffDecision::Step step;
    // The calls come at 0, 1 and 2 min. The third is both the third cycle under 5 min of run time
    // and the moment the 2 min on battery are reached, so `step` ends up holding the contested
    // decision.
    for (int cycle = 0; cycle < 3; ++cycle, now += minutes(1)) {
        step = decision.Apply(now, Packs(false, 50, 2), true, false);
    }
    EXPECT_EQ(step.kind, Kind::kDecided);
    EXPECT_EQ(step.rule, PowerOffRule::kRuntime);
    EXPECT_EQ(step.text,
              "The packs' run time is 2 min, under the runtime policy's 5 min, for 3 cycles: the "
              "computer powers off");
    // The loop has moved `now` one step past its last call; this goes back to the time of the
    // decision.
    now -= minutes(1);
    // While a decision is pending, further cycles report that it holds instead of deciding again.
    EXPECT_EQ(decision.Apply(now, Packs(false, 50, 2), true, false).kind, Kind::kHolds);
    EXPECT_EQ(decision.Apply(now, Packs(true), false, false).kind, Kind::kHolds)
        << "a silent module's DC flag calls nothing off";
    step = decision.Apply(now, Packs(true), true, false);
    EXPECT_EQ(step.kind, Kind::kCancelled);
    EXPECT_EQ(step.text, "DC input is back: the power-off (runtime) is called off");
    EXPECT_EQ(decision.Pending(), std::nullopt);

    // The module's request beats every policy and stands with DC input on.
    step = decision.Apply(now, Packs(true), true, true);
    EXPECT_EQ(step.kind, Kind::kDecided);
    EXPECT_EQ(step.rule, PowerOffRule::kModuleRequest);
    // DC input is on here, which would cancel a policy's decision, but the module's request stays
    // in force.
    EXPECT_EQ(decision.Apply(now, Packs(true), true, true).kind, Kind::kHolds);
}

TEST(PowerOffDecisionTest, OnBatteryWarnsAMinuteAheadThenDecides) {
    using Kind = PowerOffDecision::Step::Kind;
    PowerOffDecision decision;
    decision.OnBattery().SetMinutes(10);
    const Clock::time_point start{};
    EXPECT_EQ(decision.Apply(start, Packs(false), true, false).kind, Kind::kNone);
    const auto warn = decision.Apply(start + minutes(9), Packs(false), true, false);
    EXPECT_EQ(warn.kind, Kind::kWarn);
    EXPECT_EQ(warn.text,
              "On battery for 9 min 0 s: the computer powers off in a minute unless DC input "
              "returns");
    const auto decided = decision.Apply(start + minutes(10), Packs(false), true, false);
    EXPECT_EQ(decided.kind, Kind::kDecided);
    EXPECT_EQ(decided.rule, PowerOffRule::kOnBattery);
    EXPECT_EQ(decided.text,
              "On battery for 10 min 0 s, the on-battery policy's 10 min: the computer powers off");
}

// The users were told of a power-off a minute away: DC input back before it is decided
// calls it off, once, and only an answered cycle can.
TEST(PowerOffDecisionTest, AWarningIsCalledOffWhenDcReturnsBeforeTheDecision) {
    using Kind = PowerOffDecision::Step::Kind;
    PowerOffDecision decision;
    decision.OnBattery().SetMinutes(2);
    const Clock::time_point start{};
    decision.Apply(start, Packs(false), true, false);
    ASSERT_EQ(decision.Apply(start + minutes(1), Packs(false), true, false).kind, Kind::kWarn);
    // Nothing has been decided yet, so a silent cycle gives kNone, not kHolds as it does after a
    // decision. The warning stays open for the next answered cycle to call off.
    EXPECT_EQ(decision.Apply(start + seconds(70), Packs(true), false, false).kind, Kind::kNone)
        << "a silent module's DC flag calls nothing off";
    const auto back = decision.Apply(start + seconds(80), Packs(true), true, false);
    EXPECT_EQ(back.kind, Kind::kCancelled);
    EXPECT_EQ(back.rule, PowerOffRule::kOnBattery);
    EXPECT_EQ(back.text, "DC input is back: the power-off warned of (on-battery) is called off");
    EXPECT_EQ(decision.Apply(start + seconds(90), Packs(true), true, false).kind, Kind::kNone);
    EXPECT_EQ(decision.Pending(), std::nullopt);

    // A warning that became a decision is called off as the decision, once.
    decision.Apply(start + minutes(10), Packs(false), true, false);
    ASSERT_EQ(decision.Apply(start + minutes(11), Packs(false), true, false).kind, Kind::kWarn);
    ASSERT_EQ(decision.Apply(start + minutes(12), Packs(false), true, false).kind, Kind::kDecided);
    // The text no longer says "warned of": once decided, the decision is what gets called off, and
    // the earlier warning is not cancelled separately on the next cycle.
    EXPECT_EQ(decision.Apply(start + minutes(13), Packs(true), true, false).text,
              "DC input is back: the power-off (on-battery) is called off");
    EXPECT_EQ(decision.Apply(start + minutes(14), Packs(true), true, false).kind, Kind::kNone);
}

}  // namespace
}  // namespace korvel
