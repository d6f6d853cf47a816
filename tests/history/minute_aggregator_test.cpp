/*
 * Feeds a MinuteAggregator single cycles at chosen times and checks the row it makes of each
 * minute. Add gathers cycles and hands out the finished row when a cycle of a later minute
 * arrives; Flush closes the minute still open. The time comes in as an argument, so no clock or
 * waiting is involved, and the cycles are given in order of time. The flag after the readings says
 * whether the module answered.
 */
#include "history/minute_aggregator.h"

#include <gtest/gtest.h>

namespace korvel::history {
namespace {

constexpr std::time_t kMinute = 1797429900;  // a minute's start

// Voltage follows capacity, so 80 gives 10800 and both spreads can be checked from one number. The
// odd fractions test rounding: -1500.4 becomes -1500, and 31.26 becomes 313 tenths. A pack without
// a capacity is marked absent.
BatterySnapshot Packs(bool dc, std::optional<int> a, std::optional<int> b) {
    BatterySnapshot s;
    s.dcInput = dc;
    const std::array<std::optional<int>, 2> capacity{a, b};
    for (int i = 0; i < 2; ++i) {
        s.present[i] = capacity[i].has_value();
        s.values[i].capacity = static_cast<std::uint16_t>(capacity[i].value_or(0));
        s.values[i].voltage = static_cast<std::uint16_t>(10000 + 10 * capacity[i].value_or(0));
        s.values[i].current = -1500.4f;
        s.values[i].temperature = 31.26f;
        s.values[i].remainingTime = 42;
    }
    return s;
}

TEST(MinuteAggregator, AMinutesCyclesGiveItsLastReadingsAndTheirSpread) {
    MinuteAggregator minutes;
    EXPECT_FALSE(minutes.Add(kMinute + 2, Packs(false, 80, 70), true));
    EXPECT_FALSE(minutes.Add(kMinute + 7, Packs(false, 78, 71), true));
    EXPECT_FALSE(minutes.Add(kMinute + 12, Packs(true, 79, std::nullopt), true));
    EXPECT_FALSE(minutes.Add(kMinute + 17, Packs(true, 79, std::nullopt), false))
        << "a silent cycle changes nothing";
    // This cycle closes the first minute but belongs to the next, so its 90 must not show in the
    // first row's maximum of 80.
    const auto row = minutes.Add(kMinute + 62, Packs(true, 90, 90), true);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->minute, kMinute);
    EXPECT_EQ(row->dcInput, true);
    const PackMinute a = row->packs[0];
    EXPECT_TRUE(a.present);
    EXPECT_EQ((std::array{a.capacity, a.capacityMin, a.capacityMax}), (std::array{79, 78, 80}));
    EXPECT_EQ((std::array{a.voltage, a.voltageMin, a.voltageMax}),
              (std::array{10790, 10780, 10800}));
    EXPECT_EQ(a.current, -1500);
    EXPECT_EQ(a.temperature, 313);
    EXPECT_EQ(a.remaining, 42);
    EXPECT_FALSE(row->packs[1].present) << "B was gone in the minute's last cycle";

    const auto next = minutes.Flush();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->minute, kMinute + 60);
    EXPECT_EQ(next->packs[1].capacityMin, 90) << "a new minute's spread starts afresh";
    EXPECT_FALSE(minutes.Flush().has_value());
}

// The row still comes, with its minute alone: the 80 and 70 passed in with silent cycles must not
// leak into it.
TEST(MinuteAggregator, AMinuteInWhichTheModuleNeverAnsweredKnowsNothing) {
    MinuteAggregator minutes;
    minutes.Add(kMinute, Packs(true, 80, 70), false);
    const auto row = minutes.Add(kMinute + 60, Packs(true, 80, 70), false);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, (MinuteRow{.minute = kMinute}));
}

// The gauge as the minute's last answering cycle had it, in the row's units; a figure not
// counted yet stays unknown, and cycles are known only with the full charge they divide.
TEST(MinuteAggregator, AMinuteKeepsTheGaugeOfItsLastAnsweringCycle) {
    GaugeFigures counted;
    counted.packs[0].fullChargeMah = 4619.6;
    counted.packs[0].health = 96.14;
    counted.packs[0].cycles = 12.074;
    counted.packs[1].cycles = 3.0;  // B not counted yet
    GaugeFigures later = counted;
    later.packs[0].health = 90.0;
    MinuteAggregator minutes;
    // Expected are 4619.6 rounded to 4620, 96.14 as 961 tenths and 12.074 as 1207 hundredths.
    // Taking the gauge from the silent second cycle would give a health of 900 instead.
    minutes.Add(kMinute, Packs(false, 80, 70), true, counted);
    minutes.Add(kMinute + 5, Packs(false, 80, 70), false, later);
    const auto row = minutes.Flush();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((std::array{row->packs[0].fullCharge, row->packs[0].health, row->packs[0].cycles}),
              (std::array<std::optional<int>, 3>{4620, 961, 1207}));
    EXPECT_EQ((std::array{row->packs[1].fullCharge, row->packs[1].health, row->packs[1].cycles}),
              (std::array<std::optional<int>, 3>{}));
}

}  // namespace
}  // namespace korvel::history
