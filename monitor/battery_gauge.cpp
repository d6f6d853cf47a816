#include "monitor/battery_gauge.h"

#include <algorithm>
#include <cmath>

namespace korvel {
namespace {

// The share of the way to a new value that `seconds` go, smoothing over `over`.
double Share(double seconds, Clock::duration over) {
    return 1.0 - std::exp(-seconds / std::chrono::duration<double>(over).count());
}

}  // namespace

BatteryGauge::Record BatteryGauge::Fold(Record record, const ChargeCounter::Span& span,
                                        std::int64_t day) {
    if (record.spans == 0 || record.fullMah <= 0) {
        record.fullMah = span.fullChargeMah;
    } else {
        const double share = 0.5 * std::min(1.0, span.points / 100.0);
        record.fullMah += (span.fullChargeMah - record.fullMah) * share;
    }
    if (record.firstMah <= 0) {
        record.firstMah = span.fullChargeMah;
        record.firstDay = day;
    }
    ++record.spans;
    return record;
}

std::optional<double> BatteryGauge::FullCharge(const Pack& pack) {
    if (pack.record.spans > 0) {
        return pack.record.fullMah;
    }
    // Before its first span has ended: the one running, once long enough.
    if (const auto running = pack.counter.Running()) {
        return running->fullChargeMah;
    }
    return std::nullopt;
}

double BatteryGauge::ConstantPowerShare(const Pack& pack, const BatteryValues& v, double drawMa) {
    // Over fewer points the fall is mostly the readings' noise.
    constexpr int kPoints = 10;
    if (!pack.dischargeStart || v.voltage == 0) {
        return 1.0;
    }
    const Pack::Start& start = *pack.dischargeStart;
    const int points = start.capacity - v.capacity;
    if (points < kPoints) {
        return 1.0;
    }
    // The open-circuit voltage, the sag under the current added back (mA × ohms = mV).
    const double ohms = pack.resistance.value_or(0);
    const double open = v.voltage + drawMa * ohms;
    const double perPoint = std::max(0.0, (start.millivolts + start.drawMa * ohms - open) / points);
    const double empty = open - perPoint * v.capacity - drawMa * ohms;
    return std::clamp((1.0 + empty / v.voltage) / 2.0, 0.5, 1.0);
}

void BatteryGauge::LearnResistance(Pack& pack, const BatteryValues& v, double drawMa) {
    const double ohms = (pack.smoothedMv - v.voltage) / (drawMa - pack.smoothedMa);
    if (!std::isfinite(ohms) || ohms <= 0 || ohms > 2.0) {
        return;  // noise, or a change of the charge rather than of the load
    }
    pack.resistance = pack.resistance ? (*pack.resistance + ohms) / 2 : ohms;
}

void BatteryGauge::CountCycles(Pack& pack) {
    const std::optional<double> full = FullCharge(pack);
    if (!full || *full <= 0) {
        return;  // what was taken out counts once the pack's charge is known
    }
    pack.record.cycles += (pack.counter.DischargedMah() - pack.countedMah) / *full;
    pack.countedMah = pack.counter.DischargedMah();
}

std::optional<double> BatteryGauge::Foreseen(const Record& record, std::int64_t day) {
    if (record.spans == 0 || record.typicalMa <= 0 || record.firstDay <= 0) {
        return std::nullopt;
    }
    // A week is too short to tell the fade from the figures' spread.
    const double days = static_cast<double>(day - record.firstDay);
    const double fadePerDay =
        days >= 7 ? std::max(0.0, record.firstMah - record.fullMah) / days : 0;
    const double full = std::max(0.0, record.fullMah - fadePerDay * kForesightDays);
    return full / record.typicalMa * 3600.0;
}

PackFigures BatteryGauge::UpdatePack(Pack& pack, Clock::time_point at, std::int64_t day,
                                     const BatterySnapshot& s, int index, bool answered) {
    pack.remainingMah.reset();
    pack.drawMa.reset();
    if (!answered || !s.present[index]) {
        if (const auto span = pack.counter.Break()) {
            pack.record = Fold(pack.record, *span, day);
            pack.lastSpan = span;
        }
        CountCycles(pack);
        pack.smoothedAt.reset();
        pack.dischargeStart.reset();
        return {};
    }
    const BatteryValues& v = s.values[index];
    if (const auto span = pack.counter.Add(at, v.capacity, v.current)) {
        pack.record = Fold(pack.record, *span, day);
        pack.lastSpan = span;
    }
    CountCycles(pack);

    PackFigures figures;
    figures.powerW = v.voltage / 1000.0 * (v.current / 1000.0);
    figures.fullChargeMah = FullCharge(pack);
    if (pack.record.spans > 0 && pack.record.firstMah > 0) {
        figures.health = pack.record.fullMah / pack.record.firstMah * 100.0;
    }
    figures.cycles = pack.record.cycles;
    figures.foreseenRuntimeS = Foreseen(pack.record, day);
    if (figures.health && *figures.health < kReplaceHealth) {
        figures.replace = PackFigures::Replace::kWorn;
    } else if (figures.foreseenRuntimeS &&
               *figures.foreseenRuntimeS < std::chrono::duration<double>(m_margin).count()) {
        figures.replace = PackFigures::Replace::kRunTime;
    }

    const bool discharging =
        !s.dcInput && !s.charging[index] && v.current < -ChargeCounter::kFlowMa;
    if (!discharging) {
        pack.smoothedAt.reset();
        pack.dischargeStart.reset();
        return figures;
    }
    if (!pack.dischargeStart) {
        pack.dischargeStart = Pack::Start{v.capacity, static_cast<double>(v.voltage), -v.current};
    }
    const double draw = -v.current;
    // A reading far from the smoothed draw twice in a row, the same way, is a step of the
    // load, not noise: the draw is taken as it is now.
    const int away = draw > pack.smoothedMa * (1 + kStep)   ? 1
                     : draw < pack.smoothedMa * (1 - kStep) ? -1
                                                            : 0;
    const bool stepped = away != 0 && away == pack.away;
    pack.away = away;
    if (stepped) {
        LearnResistance(pack, v, draw);
        if (!pack.resistance) {
            // The fall so far was under another load, with another sag, and there is no
            // telling them apart: it starts again here.
            pack.dischargeStart = Pack::Start{v.capacity, static_cast<double>(v.voltage), draw};
        }
    }
    if (!pack.smoothedAt || stepped) {
        pack.smoothedMa = draw;
        pack.smoothedMv = v.voltage;
    } else {
        const double seconds =
            std::max(0.0, std::chrono::duration<double>(at - *pack.smoothedAt).count());
        pack.smoothedMa += (draw - pack.smoothedMa) * Share(seconds, kSmoothing);
        pack.smoothedMv += (v.voltage - pack.smoothedMv) * Share(seconds, kSmoothing);
        double& typical = pack.record.typicalMa;
        typical =
            typical <= 0 ? draw : typical + (draw - typical) * Share(seconds, kTypicalSmoothing);
    }
    pack.smoothedAt = at;
    pack.drawMa = pack.smoothedMa;
    if (figures.fullChargeMah) {
        // Between two steps of the reading the charge counted since the last one tells
        // where in the point the pack is: at the step the truth is half a point above.
        const std::optional<double> sinceStep = pack.counter.SinceStepMah();
        const double counted =
            sinceStep
                ? (pack.counter.StepCapacity() + 0.5) / 100.0 * *figures.fullChargeMah + *sinceStep
                : v.capacity / 100.0 * *figures.fullChargeMah;
        pack.remainingMah = std::max(0.0, counted) * ConstantPowerShare(pack, v, draw);
        figures.runtimeS = *pack.remainingMah / pack.smoothedMa * 3600.0;
    }
    return figures;
}

GaugeFigures BatteryGauge::Update(Clock::time_point at, std::time_t wall, const BatterySnapshot& s,
                                  bool answered) {
    const std::int64_t day = wall / 86400;
    // A pack that stops carrying the load (flat, pulled) hands its share to the other at
    // once: its draw is taken as it is, not smoothed from before.
    int carrying = 0;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        carrying += answered && s.present[i] && !s.dcInput && !s.charging[i] &&
                            s.values[i].current < -ChargeCounter::kFlowMa
                        ? 1
                        : 0;
    }
    if (carrying != m_carrying) {
        for (Pack& pack : m_packs) {
            pack.smoothedAt.reset();
        }
        m_carrying = carrying;
    }
    GaugeFigures gauge;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        gauge.packs[i] = UpdatePack(m_packs[i], at, day, s, i, answered);
    }
    double power = 0;
    double load = 0;
    double remaining = 0;
    double draw = 0;
    bool known = true;
    int sharing = 0;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        const PackFigures& p = gauge.packs[i];
        if (p.powerW) {
            power += *p.powerW;
            gauge.powerW = power;
        }
        gauge.packsBad += p.replace != PackFigures::Replace::kNo ? 1 : 0;
        const Pack& pack = m_packs[i];
        if (pack.drawMa) {
            load -= *p.powerW;
            draw += *pack.drawMa;
            ++sharing;
            known = known && pack.remainingMah.has_value();
            remaining += pack.remainingMah.value_or(0);
        }
    }
    if (answered && !s.dcInput && sharing > 0) {
        gauge.loadW = load;
    }
    if (sharing == 0 || !known || draw <= 0) {
        return gauge;
    }
    gauge.runtimeS = remaining / draw * 3600.0;
    if (sharing == 2) {
        // The whole load on the pack that would be left, the one with less charge.
        const double least = std::min(*m_packs[0].remainingMah, *m_packs[1].remainingMah);
        gauge.runtimeOnePackS = least / draw * 3600.0;
        // The pack that goes flat first leaves its share of the load to the other, which
        // then lasts as long as the module.
        const int first = *gauge.packs[0].runtimeS <= *gauge.packs[1].runtimeS ? 0 : 1;
        gauge.packs[1 - first].runtimeS = gauge.runtimeS;
    }
    return gauge;
}

}  // namespace korvel
