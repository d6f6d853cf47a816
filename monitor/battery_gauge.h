#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>

#include "link/battery_snapshot.h"
#include "monitor/charge_counter.h"
#include "monitor/gauge_figures.h"
#include "platform/clock.h"

namespace korvel {

// The monitor's own gauge of the packs, fed every cycle: each pack's charge counted into
// the charge a full pack holds (ChargeCounter), its health against the first such figure,
// its equivalent full cycles, and run times from the charge left and the current, smoothed
// over a minute so that a load step moves the figure without making it jump. A backup's load
// draws a constant power, so its current rises as the voltage falls: the run time counts
// the voltage the discharge will end at, from the fall seen since it began.
class BatteryGauge {
public:
    // A pack's record: kept across restarts by the owner (Record, Restore).
    struct Record {
        double firstMah = 0;  // 0: not measured yet
        double fullMah = 0;
        double cycles = 0;
        int spans = 0;
        std::int64_t firstDay = 0;  // when the first figure was counted (days since 1970)
        double typicalMa = 0;       // the pack's usual discharge current; 0: none seen yet
        friend bool operator==(const Record&, const Record&) = default;
    };

    static constexpr Clock::duration kSmoothing = std::chrono::seconds(60);
    // A step of the load: a draw this share away from the smoothed one, two readings running.
    static constexpr double kStep = 0.25;
    // Under this share of its first figure a pack is due for replacement.
    static constexpr double kReplaceHealth = 70.0;
    // How far ahead the run time of a full pack is foreseen, at the pack's fade so far.
    static constexpr int kForesightDays = 28;
    // The usual current follows the discharges over this much of their time.
    static constexpr Clock::duration kTypicalSmoothing = std::chrono::hours(6);

    // One cycle's readings at `at` (`wall`: the wall clock, for the record's days);
    // `answered` false when the module did not answer.
    GaugeFigures Update(Clock::time_point at, std::time_t wall, const BatterySnapshot& s,
                        bool answered);
    // A pack is also due for replacement when, full, at its usual current, it would last
    // less than this within kForesightDays.
    void SetMargin(Clock::duration margin) { m_margin = margin; }

    const Record& RecordOf(int pack) const { return m_packs[pack].record; }
    // The last span folded into the pack's record, as it measured.
    const std::optional<ChargeCounter::Span>& LastSpan(int pack) const {
        return m_packs[pack].lastSpan;
    }
    void Restore(int pack, const Record& record) { m_packs[pack].record = record; }
    // A new pack in that place: its record starts over.
    void StartOver(int pack) { m_packs[pack] = Pack{}; }

    // A span's figure folded into a record: the first stands as measured; later ones move
    // the figure by a share that grows with the span (a whole discharge, half the way).
    static Record Fold(Record record, const ChargeCounter::Span& span, std::int64_t day);

private:
    struct Pack {
        ChargeCounter counter;
        Record record;
        std::optional<ChargeCounter::Span> lastSpan;
        double countedMah = 0;  // the counter's discharge already turned into cycles
        double smoothedMa = 0;  // discharge current, while discharging
        int away = 0;           // the last reading's side of it, beyond kStep
        std::optional<Clock::time_point> smoothedAt;
        // This cycle's, while discharging: the smoothed draw, and the charge left once the
        // full charge is known.
        std::optional<double> drawMa;
        std::optional<double> remainingMah;
        // Where this discharge began: the fall of the voltage (its sag under the current
        // taken out, once the resistance is known) by capacity point tells the voltage it
        // will end at.
        struct Start {
            int capacity = 0;
            double millivolts = 0;
            double drawMa = 0;
        };
        std::optional<Start> dischargeStart;
        double smoothedMv = 0;
        // The pack's internal resistance (ohms), from the voltage's answer to a load step.
        std::optional<double> resistance;
    };

    PackFigures UpdatePack(Pack& pack, Clock::time_point at, std::int64_t day,
                           const BatterySnapshot& s, int index, bool answered);
    // The run time of the full pack at its usual current kForesightDays from `day`.
    static std::optional<double> Foreseen(const Record& record, std::int64_t day);
    static std::optional<double> FullCharge(const Pack& pack);
    // The share of the charge-left-by-current time that a load of constant power gets: its
    // current grows as the voltage falls towards empty.
    static double ConstantPowerShare(const Pack& pack, const BatteryValues& v, double drawMa);
    // What a step of the load from the smoothed draw to `drawMa` tells of the resistance.
    static void LearnResistance(Pack& pack, const BatteryValues& v, double drawMa);
    static void CountCycles(Pack& pack);

    std::array<Pack, BatterySnapshot::kPacks> m_packs;
    Clock::duration m_margin = std::chrono::minutes(10);
    int m_carrying = 0;  // the packs that carried the load in the last cycle
};

}  // namespace korvel
