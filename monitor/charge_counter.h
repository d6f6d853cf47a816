#pragma once

#include <optional>

#include "platform/clock.h"

namespace korvel {

// Counts one pack's charge: its current integrated over time across a change of its
// capacity reading, which gives the charge a full pack holds. The reading moves in whole
// percent, so a span is measured from one step of the reading to another (both ends on a
// step's edge, where the reading is closest to the truth) and counts only once it covers
// kMinPoints: over 20 points a step's uncertainty is under 5 % of the figure. Discharges
// and charges count alike; a span ends where the current turns, where the readings stop for
// longer than kLongestGap (the pack away, the module silent, the monitor stopped) or where
// the owner breaks it.
class ChargeCounter {
public:
    static constexpr int kMinPoints = 20;
    static constexpr Clock::duration kLongestGap = std::chrono::seconds(30);
    // Below this the pack rests: neither direction.
    static constexpr double kFlowMa = 50.0;

    struct Span {
        double fullChargeMah = 0;  // the charge of a full pack, as this span measured it
        int points = 0;            // the capacity points it covered
        bool charging = false;
    };

    // One reading: capacity in percent, current in mA (positive while charging). The span
    // that this reading ended, when it was long enough to count.
    std::optional<Span> Add(Clock::time_point at, int capacity, double currentMa);
    // Ends the running span; it is given back when long enough to count.
    std::optional<Span> Break();
    // The running span as measured up to its last step, once long enough to count.
    std::optional<Span> Running() const;
    // The charge taken out of the pack since the counter began (mAh, positive).
    double DischargedMah() const { return m_dischargedMah; }
    // The charge counted since the reading last stepped (mAh, signed), while the readings
    // run on from that step; and the capacity it stepped to.
    std::optional<double> SinceStepMah() const;
    int StepCapacity() const { return m_lastStepCapacity; }

private:
    struct Reading {
        Clock::time_point at;
        int capacity = 0;
        double currentMa = 0;
    };
    struct Anchor {
        int capacity = 0;
        double chargeMah = 0;  // the charge counted when the anchor was set
        int direction = 0;     // +1 charging, -1 discharging, 0 not yet known
    };

    std::optional<Span> Measured() const;
    std::optional<Span> End();

    std::optional<Reading> m_last;
    std::optional<Anchor> m_anchor;
    double m_chargeMah = 0;  // counted since the counter began, signed
    // The charge counted at the last step of the reading, and that step's capacity.
    double m_stepChargeMah = 0;
    int m_stepCapacity = 0;
    bool m_stepped = false;
    // The last step of the reading seen, whatever the span: for the charge within a point.
    std::optional<double> m_lastStepChargeMah;
    int m_lastStepCapacity = 0;
    double m_dischargedMah = 0;
};

}  // namespace korvel
