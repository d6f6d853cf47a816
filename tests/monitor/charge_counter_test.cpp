// The charge counter on a pack of known charge: a true state of charge that the current
// moves, read as the module reads it (whole percent), every cycle of the virtual clock.

#include "monitor/charge_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvel {
namespace {

using namespace std::chrono_literals;

// A pack holding `fullMah` when full, read every `every`.
class Pack {
public:
    Pack(double fullMah, double percent) : m_fullMah(fullMah), m_percent(percent) {}

    // `duration` at `currentMa`; every reading given to the counter, the spans it ended kept.
    void Run(ChargeCounter& counter, Clock::duration duration, double currentMa,
             Clock::duration every = 5s) {
        for (Clock::duration t{}; t < duration; t += every) {
            m_at += every;
            m_percent += currentMa *
                         std::chrono::duration<double, std::ratio<3600>>(every).count() /
                         m_fullMah * 100.0;
            if (auto span =
                    counter.Add(m_at, static_cast<int>(std::lround(m_percent)), currentMa)) {
                spans.push_back(*span);
            }
        }
    }
    void Skip(Clock::duration gap) { m_at += gap; }

    std::vector<ChargeCounter::Span> spans;

private:
    double m_fullMah;
    double m_percent;
    Clock::time_point m_at{};
};

TEST(ChargeCounter, ADischargeAndAChargeEachMeasureTheFullCharge) {
    const struct {
        const char* name;
        double fullMah;
        double currentMa;
        Clock::duration run;
    } cases[] = {
        {"a new pack discharging", 2600, -1500, 40min},
        {"an aged pack discharging", 1400, -1500, 25min},
        {"a light load", 2600, -400, 150min},
        {"charging", 2600, 800, 60min},
    };
    for (const auto& c : cases) {
        ChargeCounter counter;
        Pack pack(c.fullMah, c.currentMa > 0 ? 40.2 : 90.4);
        pack.Run(counter, c.run, c.currentMa);
        const auto running = counter.Running();
        ASSERT_TRUE(running) << c.name;
        const auto ended = counter.Break();
        ASSERT_TRUE(ended) << c.name;
        EXPECT_EQ(ended->charging, c.currentMa > 0) << c.name;
        EXPECT_GE(ended->points, ChargeCounter::kMinPoints) << c.name;
        // Edge to edge, the figure is within a step's fraction of the truth.
        EXPECT_NEAR(ended->fullChargeMah, c.fullMah, c.fullMah * 0.03) << c.name;
    }
}

TEST(ChargeCounter, ASpanTooShortGapsAndTurnsEndWhatCanBeMeasured) {
    {
        ChargeCounter counter;
        Pack pack(2600, 90.4);
        pack.Run(counter, 10min, -1500);  // under 10 points
        EXPECT_FALSE(counter.Running());
        EXPECT_FALSE(counter.Break()) << "too short to count";
    }
    {
        // A gap longer than the counter trusts ends the span there; the next starts anew.
        ChargeCounter counter;
        Pack pack(2600, 90.4);
        pack.Run(counter, 30min, -1500);
        pack.Skip(5min);
        pack.Run(counter, 5min, -1500);
        ASSERT_EQ(pack.spans.size(), 1u);
        EXPECT_NEAR(pack.spans[0].fullChargeMah, 2600, 2600 * 0.03);
        EXPECT_FALSE(counter.Running()) << "five minutes after the gap are too few points";
    }
    {
        // The DC input returns: the discharge is measured, the charge begins its own span.
        ChargeCounter counter;
        Pack pack(2600, 90.4);
        pack.Run(counter, 30min, -1500);
        pack.Run(counter, 60min, 800);
        ASSERT_EQ(pack.spans.size(), 1u);
        EXPECT_FALSE(pack.spans[0].charging);
        const auto charge = counter.Break();
        ASSERT_TRUE(charge);
        EXPECT_TRUE(charge->charging);
        EXPECT_NEAR(charge->fullChargeMah, 2600, 2600 * 0.03);
    }
    {
        // The clock stepped back (a suspend's resume on another clock, a bad reading of
        // it): the span ends at its last step rather than counting a negative time.
        ChargeCounter counter;
        Pack pack(2600, 90.4);
        pack.Run(counter, 30min, -1500);
        EXPECT_TRUE(counter.Add(Clock::time_point{} + 1min, 70, -1500)) << "ended, and counted";
        EXPECT_FALSE(counter.Running());
    }
    {
        // A reading that climbs while the current says discharge measures nothing.
        ChargeCounter counter;
        Pack pack(2600, 40.2);
        pack.Run(counter, 60min, 800);
        Clock::time_point at = Clock::time_point{} + 61min;
        for (int i = 0; i < 400; ++i) {
            at += 5s;
            counter.Add(at, 60 + i / 10, -1500);
        }
        EXPECT_FALSE(counter.Break());
    }
}

TEST(ChargeCounter, CountsTheChargeTakenOut) {
    ChargeCounter counter;
    Pack pack(2600, 90.4);
    pack.Run(counter, 30min, -1000);
    pack.Run(counter, 30min, 800);
    // 30 minutes at 1 A, the first reading's interval not counted.
    EXPECT_NEAR(counter.DischargedMah(), 500.0, 2.0);
}

}  // namespace
}  // namespace korvel
