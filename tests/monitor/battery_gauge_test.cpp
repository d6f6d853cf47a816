// The monitor's gauge against the simulator's cells on the virtual clock: the full charge
// it counts beside the cell's, its run times beside the time the cells really last, and
// the pack's own register beside both.

#include "monitor/battery_gauge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/fault_injector.h"
#include "sim/scenario.h"
#include "sim/sim_control.h"
#include "sim/sim_module.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

constexpr Clock::duration kCycle = 5s;

// The module's readings as the poller decodes them.
BatterySnapshot Read(const sim::SimModule& m) {
    BatterySnapshot s;
    s.dcInput = m.dcInput;
    for (int i = 0; i < 2; ++i) {
        const sim::SimPack& p = m.packs[i];
        s.present[i] = p.present;
        s.values[i].capacity = static_cast<std::uint16_t>(std::lround(p.capacity));
        s.values[i].voltage = static_cast<std::uint16_t>(m.VoltageOf(i));
        s.values[i].current = static_cast<float>(m.CurrentOf(i));
        s.values[i].remainingTime = static_cast<std::uint16_t>(m.RunTimeOf(i));
        s.charging[i] = m.dcInput && p.capacity < 100.0;
        s.full[i] = p.capacity >= 100.0;
    }
    return s;
}

BatteryGauge::Record Counted(double first, double full, std::int64_t firstDay = 19000,
                             double typicalMa = 0) {
    BatteryGauge::Record record;
    record.firstMah = first;
    record.fullMah = full;
    record.spans = 3;
    record.firstDay = firstDay;
    record.typicalMa = typicalMa;
    return record;
}

class GaugeOnCells : public testing::Test {
protected:
    GaugeOnCells() {
        m_module.loadW = 40;
        m_module.noiseMa = 30;
        m_module.noiseMv = 10;
        m_module.AdvanceTo(m_at);
    }

    // `duration` of cycles; the figures of the last.
    GaugeFigures Run(Clock::duration duration) {
        GaugeFigures figures;
        for (Clock::duration t{}; t < duration; t += kCycle) {
            m_at += kCycle;
            m_module.AdvanceTo(m_at);
            figures = m_gauge.Update(m_at, Wall(), Read(m_module), true);
        }
        return figures;
    }

    // How long the module, left as it is, keeps the load (seconds): until every pack is flat.
    double TrueRunTime() const {
        sim::SimModule module = m_module;
        Clock::time_point at = m_at;
        while (module.packs[0].capacity > 0.0 || module.packs[1].capacity > 0.0) {
            at += 1s;
            module.AdvanceTo(at);
        }
        return std::chrono::duration<double>(at - m_at).count();
    }

    // Pack B worn: 900 cycles and two years take it to 76 % of its design charge.
    void WearPackB() {
        m_module.packs[1].cell.cycles = 900;
        m_module.packs[1].cell.ageDays = 730;
        m_module.packs[1].cell.resistanceMohm = 220;
        m_module.packs[1].cell.runTimeOptimism = 1.6;
    }

    // The wall clock beside the virtual one: 2027-01-01 at its start.
    std::time_t Wall() const {
        return 1798761600 + m_daysSkipped * 86400 +
               std::chrono::duration_cast<std::chrono::seconds>(m_at.time_since_epoch()).count();
    }

    sim::SimModule m_module;
    BatteryGauge m_gauge;
    Clock::time_point m_at{};
    std::int64_t m_daysSkipped = 0;  // the wall clock's days beyond the virtual clock's
};

TEST_F(GaugeOnCells, ADischargeCountsEachPacksFullChargeAndAWornPacksHealth) {
    WearPackB();
    // Its first figure, counted when it was new.
    BatteryGauge::Record counted = Counted(2600, 2600);
    counted.cycles = 900;
    counted.spans = 40;
    m_gauge.Restore(1, counted);
    m_module.dcInput = false;
    Run(60min);
    m_module.dcInput = true;
    const GaugeFigures after = Run(10s);

    ASSERT_TRUE(after.packs[0].fullChargeMah && after.packs[1].fullChargeMah);
    EXPECT_NEAR(*after.packs[0].fullChargeMah, m_module.packs[0].cell.FullMah(), 2600 * 0.04);
    // One discharge moves a long record half the way to what it measured.
    const double worn = m_module.packs[1].cell.FullMah();
    EXPECT_NEAR(*after.packs[1].fullChargeMah, (2600 + worn) / 2, 2600 * 0.04);
    ASSERT_TRUE(after.packs[0].health && after.packs[1].health);
    EXPECT_DOUBLE_EQ(*after.packs[0].health, 100.0) << "measured once: its own first figure";
    EXPECT_LT(*after.packs[1].health, 92.0);
    EXPECT_GT(after.packs[1].cycles, 900.0);
    EXPECT_EQ(after.packsBad, 0);
    EXPECT_EQ(m_gauge.RecordOf(0).firstDay, Wall() / 86400) << "A's first figure, today";

    // Discharges later, the record follows the wear down under the replacement threshold.
    for (int i = 0; i < 4; ++i) {
        m_module.dcInput = false;
        Run(45min);
        m_module.dcInput = true;
        Run(4h);
    }
    const GaugeFigures worn5 = Run(10s);
    EXPECT_NEAR(*worn5.packs[1].fullChargeMah, worn, 2600 * 0.05);
    EXPECT_LT(*worn5.packs[1].health, BatteryGauge::kReplaceHealth + 8);
    EXPECT_GT(worn5.packs[0].cycles, 1.5) << "five discharges of about 40 % each, and more";
}

// The simulator's year of outages, a month of the wall clock going by at each of its
// months: the gauge follows each pack's cells, and advises replacing the pack worked hard,
// in time, and never the other.
TEST_F(GaugeOnCells, TheYearOfOutagesAdvisesReplacingTheWornPackAlone) {
    auto scenario = sim::Scenario::Load("year-of-outages");
    ASSERT_TRUE(scenario) << scenario.Error().reason;
    sim::FaultInjector faults;
    std::atomic<bool> plugged{true};
    sim::SimControl control(m_module, faults, plugged);
    constexpr Clock::duration kMonth = 900s;
    std::optional<std::int64_t> advised;  // the month B's advice came in
    std::optional<std::int64_t> worn;     // the month B's cells fell under the threshold
    for (Clock::duration t{}; t < 12 * kMonth + 15s; t += kCycle) {
        for (const std::string& command : scenario->Due(t)) {
            ASSERT_EQ(control.Execute(command), "ok") << command;
            if (command.starts_with("set A age")) {
                m_daysSkipped += 30;
            }
        }
        const GaugeFigures f = Run(kCycle);
        const std::int64_t month = t / kMonth;
        EXPECT_EQ(f.packs[0].replace, PackFigures::Replace::kNo) << "month " << month;
        if (!advised && f.packs[1].replace != PackFigures::Replace::kNo) {
            advised = month;
        }
        const double shareLeft =
            m_module.packs[1].cell.FullMah() / m_module.packs[1].cell.designMah * 100;
        if (!worn && shareLeft < BatteryGauge::kReplaceHealth) {
            worn = month;
        }
    }
    ASSERT_TRUE(worn.has_value()) << "the scenario wears B out within its year";
    ASSERT_TRUE(advised.has_value());
    // Each span moves the record a share of the way (a third of a discharge, a sixth): at a
    // wear as fast as this year's, three points a month, it runs some two months behind.
    EXPECT_LE(*advised, *worn + 2) << "advised within two months of B's wear";
    for (int i = 0; i < 2; ++i) {
        const sim::SimCell& cell = m_module.packs[i].cell;
        const BatteryGauge::Record& record = m_gauge.RecordOf(i);
        EXPECT_NEAR(record.fullMah / record.firstMah * 100, cell.FullMah() / cell.designMah * 100,
                    10.0)
            << "pack " << i;
    }
}

TEST_F(GaugeOnCells, ItsRunTimeHoldsWhereAnOptimisticRegisterDoesNot) {
    WearPackB();
    m_module.dcInput = false;
    // The first outage teaches the gauge each pack's charge on the way (after 20 points).
    const GaugeFigures figures = Run(25min);
    ASSERT_TRUE(figures.runtimeS);
    const double truth = TrueRunTime();
    EXPECT_NEAR(*figures.runtimeS, truth, truth * 0.12);

    // The packs' own registers added, as they report them: the worn pack's promises too much.
    const BatterySnapshot s = Read(m_module);
    const double registers = (s.values[0].remainingTime + s.values[1].remainingTime) * 60.0 / 2;
    EXPECT_GT(std::abs(registers - truth), std::abs(*figures.runtimeS - truth) * 2)
        << "registers " << registers << " s, gauge " << *figures.runtimeS << " s, truth " << truth;

    // If either pack failed now, the load would be the other's alone: the worn one's.
    ASSERT_TRUE(figures.runtimeOnePackS);
    EXPECT_LT(*figures.runtimeOnePackS, *figures.runtimeS / 2 + 1);
    ASSERT_TRUE(figures.packs[1].runtimeS);
    EXPECT_LT(*figures.packs[1].runtimeS, *figures.packs[0].runtimeS);
    ASSERT_TRUE(figures.loadW);
    EXPECT_NEAR(*figures.loadW, 40.0, 4.0) << "what the packs give, after their resistance";
}

TEST_F(GaugeOnCells, ALoadStepMovesTheRunTimeWithoutAJump) {
    m_module.loadW = 20;
    m_module.dcInput = false;
    const GaugeFigures light = Run(45min);
    ASSERT_TRUE(light.runtimeS);
    m_module.loadW = 60;
    const GaugeFigures first = Run(kCycle);
    ASSERT_TRUE(first.runtimeS);
    // One cycle after the step the figure has moved, by a share of the way only.
    EXPECT_LT(*first.runtimeS, *light.runtimeS);
    EXPECT_GT(*first.runtimeS, *light.runtimeS / 3 * 1.5);
    const GaugeFigures settled = Run(4min);
    const double truth = TrueRunTime();
    EXPECT_NEAR(*settled.runtimeS, truth, truth * 0.1);
}

TEST_F(GaugeOnCells, NothingIsShownOfAPackNotDischargingAndNothingUnknownIsZero) {
    // On DC input before any count: power, but no charge, health or run time.
    const GaugeFigures charging = Run(1min);
    EXPECT_TRUE(charging.packs[0].powerW);
    EXPECT_FALSE(charging.packs[0].fullChargeMah);
    EXPECT_FALSE(charging.packs[0].health);
    EXPECT_FALSE(charging.runtimeS);
    EXPECT_FALSE(charging.loadW);
    // Discharging, before 20 points are counted: no run time of the monitor's yet.
    m_module.dcInput = false;
    const GaugeFigures early = Run(3min);
    EXPECT_FALSE(early.runtimeS);
    EXPECT_TRUE(early.loadW);
    // A pack pulled has no figures; the module silent, none at all.
    Run(25min);
    m_module.packs[1].present = false;
    const GaugeFigures pulled = Run(kCycle);
    EXPECT_FALSE(pulled.packs[1].powerW);
    EXPECT_FALSE(pulled.runtimeOnePackS) << "one pack left: nothing to fail over to";
    const GaugeFigures silent = m_gauge.Update(m_at + kCycle, Wall(), Read(m_module), false);
    EXPECT_FALSE(silent.powerW);
    EXPECT_FALSE(silent.runtimeS);
}

// A pack still at 85 % of its first charge is due for replacement when, at the fade it
// has shown, a full charge at its usual current would last under the margin four weeks on.
TEST_F(GaugeOnCells, ARunTimeForeseenUnderTheMarginAdvisesReplacementBeforeTheWear) {
    const std::int64_t today = Wall() / 86400;
    const struct {
        const char* name;
        BatteryGauge::Record record;
        Clock::duration margin;
        PackFigures::Replace replace;
    } cases[] = {
        // 400 mAh lost in 100 days: 2088 mAh in four weeks, 62.6 min at 2 A.
        {"under the margin ahead", Counted(2600, 2200, today - 100, 2000), 70min,
         PackFigures::Replace::kRunTime},
        {"over it", Counted(2600, 2200, today - 100, 2000), 60min, PackFigures::Replace::kNo},
        // Counted three days ago: too soon to tell a fade, today's charge stands (66 min).
        {"a fade not known yet", Counted(2600, 2200, today - 3, 2000), 65min,
         PackFigures::Replace::kNo},
        {"worn whatever the run time", Counted(2600, 1700, today - 100, 500), 10min,
         PackFigures::Replace::kWorn},
        {"no usual current yet", Counted(2600, 2200, today - 100, 0), 500min,
         PackFigures::Replace::kNo},
    };
    for (const auto& c : cases) {
        BatteryGauge gauge;
        gauge.Restore(0, c.record);
        gauge.SetMargin(c.margin);
        const GaugeFigures figures = gauge.Update(m_at, Wall(), Read(m_module), true);
        EXPECT_EQ(figures.packs[0].replace, c.replace) << c.name;
        EXPECT_EQ(figures.packsBad, c.replace == PackFigures::Replace::kNo ? 0 : 1) << c.name;
    }
}

// A module that falls silent mid-discharge ends the span there: what was counted up to the
// silence stands, and nothing is counted across it. A pack said to be new starts over.
TEST_F(GaugeOnCells, SilenceEndsTheSpanAndANewPackStartsOver) {
    m_module.dcInput = false;
    Run(30min);
    m_at += kCycle;
    m_gauge.Update(m_at, Wall(), Read(m_module), false);
    EXPECT_EQ(m_gauge.RecordOf(0).spans, 1) << "the span up to the silence";
    EXPECT_NEAR(m_gauge.RecordOf(0).fullMah, 2600, 2600 * 0.04);
    m_at += 10min;  // silent for ten minutes while the cells drain
    m_module.AdvanceTo(m_at);
    Run(5min);
    EXPECT_EQ(m_gauge.RecordOf(0).spans, 1);

    m_gauge.StartOver(0);
    EXPECT_EQ(m_gauge.RecordOf(0), BatteryGauge::Record{});
    const GaugeFigures fresh = Run(kCycle);
    EXPECT_FALSE(fresh.packs[0].health) << "nothing counted of the new pack yet";
    EXPECT_TRUE(fresh.packs[1].health) << "the other pack keeps its record";
}

TEST(BatteryGaugeFold, TheFirstFigureStandsAndLaterOnesMoveItByTheirLength) {
    const struct {
        const char* name;
        BatteryGauge::Record before;
        ChargeCounter::Span span;
        double full;
        double first;
    } cases[] = {
        {"the first", {}, {.fullChargeMah = 2400, .points = 30, .charging = false}, 2400, 2400},
        {"a whole discharge",
         {.firstMah = 2600, .fullMah = 2600, .cycles = 0, .spans = 3},
         {.fullChargeMah = 2000, .points = 100, .charging = false},
         2300,
         2600},
        {"a short charge",
         {.firstMah = 2600, .fullMah = 2600, .cycles = 0, .spans = 3},
         {.fullChargeMah = 2000, .points = 20, .charging = true},
         2540,
         2600},
    };
    for (const auto& c : cases) {
        const BatteryGauge::Record after = BatteryGauge::Fold(c.before, c.span, 20000);
        EXPECT_DOUBLE_EQ(after.fullMah, c.full) << c.name;
        EXPECT_DOUBLE_EQ(after.firstMah, c.first) << c.name;
        EXPECT_EQ(after.spans, c.before.spans + 1) << c.name;
    }
}

}  // namespace
}  // namespace korvel
