// The monitor's gauge against the simulator's cells on the virtual clock, a cycle every 5 s:
//
//   run time    the error of the monitor's run time over the last 30 % of a discharge (from
//               full, after one discharge that taught the gauge the packs' charge), at three
//               constant loads and with load steps, beside the error of the packs' registers
//               (each pack's own, against the time that pack lasts), the worn pack's register
//               promising too much in the degraded run;
//   health      the counted full charge after three outages against the cells' true one, in
//               points of the design charge; and over a year of weekly outages with ageing
//               packs, the week the replacement is advised beside the week a full charge at
//               the load would last under the shutdown margin (10 min);
//   degraded    a worn pack beside a new one: the new one's figures, and "if one pack fails"
//               against the time the remaining pack lasts with the load alone;
//   interfaces  a day of the load-steps scenario, every cycle's status rendered as the NUT
//               server, korvel-status, the web page's JSON and the metrics render it, and
//               each minute of the history against its last cycle: values that differ from
//               the table's.
//
//   gauge_bench            (no options; prints the figures)
//
// GAUGE_BENCH_SHOW=1 also prints each of the monitor's readings over the goal and the first
// values an interface renders otherwise than the table.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/status_report.h"
#include "history/minute_aggregator.h"
#include "monitor/battery_gauge.h"
#include "monitor/module_status.h"
#include "monitor/status_values.h"
#include "nut/ups_variables.h"
#include "platform/guarded_main.h"
#include "sim/sim_module.h"
#include "web/metrics_text.h"
#include "web/status_json.h"

namespace {

using namespace std::chrono_literals;
using korvel::BatteryGauge;
using korvel::BatterySnapshot;
using korvel::Clock;
using korvel::GaugeFigures;
using korvel::sim::SimModule;

constexpr Clock::duration kCycle = 5s;
constexpr std::time_t kWallStart = 1798761600;  // 2027-01-01

BatterySnapshot Read(const SimModule& m) {
    BatterySnapshot s;
    s.dcInput = m.dcInput;
    for (int i = 0; i < 2; ++i) {
        const korvel::sim::SimPack& p = m.packs[i];
        s.present[i] = p.present;
        s.values[i].capacity = static_cast<std::uint16_t>(std::lround(p.capacity));
        s.values[i].voltage = static_cast<std::uint16_t>(m.VoltageOf(i));
        s.values[i].current = static_cast<float>(m.CurrentOf(i));
        s.values[i].remainingTime = static_cast<std::uint16_t>(m.RunTimeOf(i));
        s.values[i].temperature = 25.0f;
        s.charging[i] = m.dcInput && p.capacity < 100.0;
        s.full[i] = p.capacity >= 100.0;
    }
    return s;
}

// The simulator and the gauge side by side on one virtual clock.
struct Rig {
    SimModule module;
    BatteryGauge gauge;
    Clock::time_point at{};
    std::time_t wallOffset = 0;  // days skipped between outages, in seconds

    Rig(double loadW) {
        module.loadW = loadW;
        module.noiseMa = 30;
        module.noiseMv = 10;
        module.AdvanceTo(at);
    }
    std::time_t Wall() const {
        return kWallStart + wallOffset +
               std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    }
    GaugeFigures Cycle() {
        at += kCycle;
        module.AdvanceTo(at);
        return gauge.Update(at, Wall(), Read(module), true);
    }
    // Seconds until pack `pack` (or, -1, every pack) is flat, the load as it stands.
    double TimeToFlat(int pack, const SimModule& from) const {
        SimModule m = from;
        Clock::time_point t = at;
        const auto flat = [&] {
            return pack < 0 ? m.packs[0].capacity <= 0 && m.packs[1].capacity <= 0
                            : m.packs[pack].capacity <= 0 || !m.packs[pack].present;
        };
        while (!flat() && t - at < 24h) {
            t += 2s;
            m.AdvanceTo(t);
        }
        return std::chrono::duration<double>(t - at).count();
    }
    void ChargeFull() {
        module.dcInput = true;
        while (module.packs[0].capacity < 100 || module.packs[1].capacity < 100) {
            Cycle();
        }
        for (int i = 0; i < 60; ++i) {
            Cycle();
        }
    }
};

// The goal is 10 % or 60 s: the worst error in seconds, the worst share of the truth where
// the error is over 60 s, and the readings over both.
struct Errors {
    double worstS = 0;
    double worstShare = 0;
    int over = 0;
    int readings = 0;
    void Add(double estimate, double truth) {
        const double error = std::abs(estimate - truth);
        worstS = std::max(worstS, error);
        if (error > 60 && truth > 0) {
            worstShare = std::max(worstShare, error / truth);
        }
        over += error > 60 && error > 0.1 * truth ? 1 : 0;
        ++readings;
    }
    std::string Text() const {
        char text[160];
        std::snprintf(text, sizeof text,
                      "worst %5.0f s, over 60 s at most %5.1f %% of the truth; %4d of %4d "
                      "readings over 10 %% and 60 s",
                      worstS, worstShare * 100, over, readings);
        return text;
    }
};

// One learning discharge to 40 %, a charge, then a discharge from full to flat: the errors
// over its last 30 % (by time), the monitor's and the registers'.
void RunTime(const char* name, double loadW,
             const std::vector<std::pair<Clock::duration, double>>& steps, bool worn) {
    Rig rig(loadW);
    if (worn) {
        rig.module.packs[1].cell.cycles = 900;
        rig.module.packs[1].cell.ageDays = 730;
        rig.module.packs[1].cell.resistanceMohm = 220;
        rig.module.packs[1].cell.runTimeOptimism = 1.6;
    }
    rig.module.dcInput = false;
    while (rig.module.packs[0].capacity > 40 && rig.module.packs[1].capacity > 40) {
        rig.Cycle();
    }
    rig.ChargeFull();
    rig.module.loadW = loadW;
    rig.module.dcInput = false;
    const Clock::time_point start = rig.at;
    const double total = rig.TimeToFlat(-1, rig.module);
    Errors monitor;
    std::array<Errors, 2> registers;
    std::array<Errors, 2> packs;
    while (rig.module.packs[0].capacity > 0 || rig.module.packs[1].capacity > 0) {
        for (const auto& [after, watts] : steps) {
            if (rig.at - start >= after) {
                rig.module.loadW = watts;
            }
        }
        const GaugeFigures f = rig.Cycle();
        const double elapsed = std::chrono::duration<double>(rig.at - start).count();
        if (elapsed < 0.7 * total) {
            continue;
        }
        // Past the load's last step the truth is the time the cells last as they stand.
        const double truth = rig.TimeToFlat(-1, rig.module);
        if (truth <= 0) {
            break;
        }
        if (f.runtimeS) {
            monitor.Add(*f.runtimeS, truth);
            if (std::getenv("GAUGE_BENCH_SHOW") && std::abs(*f.runtimeS - truth) > 60 &&
                std::abs(*f.runtimeS - truth) > 0.1 * truth) {
                std::printf("    at %5.0f s: %5.0f s beside %5.0f s, A %3.0f %%\n", elapsed,
                            *f.runtimeS, truth, rig.module.packs[0].capacity);
            }
        }
        const BatterySnapshot s = Read(rig.module);
        for (int i = 0; i < 2; ++i) {
            if (rig.module.packs[i].capacity <= 0) {
                continue;
            }
            const double packTruth = rig.TimeToFlat(i, rig.module);
            registers[i].Add(s.values[i].remainingTime * 60.0, packTruth);
            if (f.packs[i].runtimeS) {
                packs[i].Add(*f.packs[i].runtimeS, packTruth);
            }
        }
    }
    std::printf("run time  %-24s discharge %5.0f s\n", name, total);
    std::printf("  monitor, module      %s\n", monitor.Text().c_str());
    for (int i = 0; i < 2; ++i) {
        std::printf("  monitor, pack %c      %s\n", 'A' + i, packs[i].Text().c_str());
        std::printf("  register, pack %c     %s\n", 'A' + i, registers[i].Text().c_str());
    }
}

// Three outages from a fresh gauge, then the counted full charge against the cells'.
void HealthAfterThreeOutages() {
    Rig rig(40);
    rig.module.packs[1].cell.cycles = 900;
    rig.module.packs[1].cell.ageDays = 730;
    for (int outage = 0; outage < 3; ++outage) {
        rig.module.dcInput = false;
        while (rig.module.packs[1].capacity > 35) {
            rig.Cycle();
        }
        rig.ChargeFull();
    }
    const GaugeFigures f = rig.Cycle();
    for (int i = 0; i < 2; ++i) {
        const double truth = rig.module.packs[i].cell.FullMah();
        const double counted = f.packs[i].fullChargeMah.value_or(0);
        std::printf(
            "health    pack %c after 3 outages: counted %4.0f mAh, true %4.0f mAh: %4.1f "
            "points of the design charge apart; health %3.0f %% (true %3.0f %% of design)\n",
            'A' + i, counted, truth,
            std::abs(counted - truth) / rig.module.packs[i].cell.designMah * 100,
            f.packs[i].health.value_or(0), truth / rig.module.packs[i].cell.designMah * 100);
    }
}

// A year of weekly outages of 20 minutes with packs that age fast: the week of the advice
// beside the week a full charge at the load would last under the margin.
void YearOfAgeing(double loadW) {
    Rig rig(loadW);
    for (korvel::sim::SimPack& p : rig.module.packs) {
        p.cell.fadePerCycle = 0.004;
        p.cell.fadePerYear = 0.3;
    }
    std::optional<int> advised;
    std::optional<int> underMargin;
    std::optional<int> worn;
    for (int week = 0; week < 52; ++week) {
        rig.module.dcInput = false;
        for (Clock::duration t{}; t < 20min && rig.module.packs[0].capacity > 5; t += kCycle) {
            const GaugeFigures f = rig.Cycle();
            if (!advised && f.packsBad > 0) {
                advised = week;
                worn = f.packs[0].replace == korvel::PackFigures::Replace::kWorn ||
                       f.packs[1].replace == korvel::PackFigures::Replace::kWorn;
            }
        }
        rig.ChargeFull();
        if (!underMargin) {
            SimModule full = rig.module;
            full.dcInput = false;
            if (rig.TimeToFlat(-1, full) < 600) {
                underMargin = week;
            }
        }
        // A week on: the cells age, the wall clock moves.
        for (korvel::sim::SimPack& p : rig.module.packs) {
            p.cell.ageDays += 7;
        }
        rig.wallOffset += 7 * 86400;
    }
    std::printf(
        "ageing    %3.0f W: advised in week %s (%s), a full charge under 10 min in week %s\n",
        loadW, advised ? std::to_string(*advised).c_str() : "none",
        !advised ? "-" : (*worn ? "worn" : "run time ahead"),
        underMargin ? std::to_string(*underMargin).c_str() : "none (not within the year)");
}

// The degraded run: pack A's figures beside a run with two new packs, and "if one pack
// fails" against the truth.
void Degraded() {
    Rig rig(40);
    rig.module.packs[1].cell.cycles = 900;
    rig.module.packs[1].cell.ageDays = 730;
    rig.module.packs[1].cell.resistanceMohm = 220;
    rig.module.packs[1].cell.runTimeOptimism = 1.6;
    rig.module.dcInput = false;
    Errors onePack;
    GaugeFigures f;
    for (int i = 0; i < 12 * 30; ++i) {
        f = rig.Cycle();
        if (f.runtimeOnePackS) {
            double truth = 1e9;
            for (int failing = 0; failing < 2; ++failing) {
                SimModule left = rig.module;
                left.packs[failing].present = false;
                truth = std::min(truth, rig.TimeToFlat(1 - failing, left));
            }
            onePack.Add(*f.runtimeOnePackS, truth);
        }
    }
    std::printf("degraded  pack A counted %4.0f mAh (true %4.0f), pack B %4.0f mAh (true %4.0f)\n",
                f.packs[0].fullChargeMah.value_or(0), rig.module.packs[0].cell.FullMah(),
                f.packs[1].fullChargeMah.value_or(0), rig.module.packs[1].cell.FullMah());
    std::printf("  if one pack fails    %s\n", onePack.Text().c_str());
}

// name -> value text, from "name: value" or "name value" lines.
std::map<std::string, std::string> Lines(const std::string& text, char separator) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(separator);
        if (at != std::string::npos && !line.empty() && line[0] != '#') {
            values[line.substr(0, at)] = line.substr(at + (separator == ':' ? 2 : 1));
        }
    }
    return values;
}

void Interfaces() {
    Rig rig(20);
    long cycles = 0;
    long compared = 0;
    long differences = 0;
    long minutes = 0;
    long minuteDifferences = 0;
    korvel::history::MinuteAggregator history;
    std::map<std::string, korvel::StatusValue> lastCycle;  // the table of the cycle before
    // The minute's gauge, in the history's units, beside the table's value of its last cycle.
    const auto compareMinute = [&](const korvel::history::MinuteRow& row) {
        ++minutes;
        for (int i = 0; i < 2; ++i) {
            const std::string pack = std::string("battery.pack.") + (i == 0 ? "a" : "b") + ".";
            const korvel::history::PackMinute& p = row.packs[i];
            for (const auto& [name, value, per] :
                 {std::tuple{"capacity", p.fullCharge, 1000.0},
                  std::tuple{"health", p.health, 10.0}, std::tuple{"cycles", p.cycles, 100.0}}) {
                const auto table = lastCycle.find(pack + name);
                if ((table == lastCycle.end()) != !value.has_value()) {
                    ++minuteDifferences;
                } else if (value &&
                           std::abs(*value / per - table->second.Number()) >
                               0.5 * std::pow(10.0, -table->second.decimals) + 0.5 / per + 1e-9) {
                    ++minuteDifferences;
                }
            }
        }
    };
    for (Clock::duration t{}; t < 24h; t += kCycle) {
        const double hours = std::chrono::duration<double, std::ratio<3600>>(t).count();
        rig.module.dcInput = !(hours >= 6 && hours < 7) && !(hours >= 15 && hours < 15.5);
        rig.module.loadW = hours < 12 ? 20 : hours < 18 ? 60 : 10;
        korvel::ModuleStatus status;
        status.answering = true;
        status.gauge = rig.Cycle();
        status.snapshot = Read(rig.module);
        status.lowThreshold = 5;
        ++cycles;
        const std::time_t wall =
            kWallStart + std::chrono::duration_cast<std::chrono::seconds>(t).count();
        if (const auto row = history.Add(wall, status.snapshot, true, status.gauge)) {
            compareMinute(*row);
        }
        lastCycle.clear();
        for (const korvel::StatusValue& value : korvel::StatusValues::Of(status)) {
            lastCycle.emplace(value.name, value);
        }
        const auto nut = korvel::nut::UpsVariables::Of(status);
        const auto report = Lines(korvel::StatusReport::Format(status), ':');
        const std::string json = korvel::web::StatusJson::Of(status, kWallStart);
        const auto metrics = Lines(korvel::web::MetricsText::Of(status), ' ');
        std::map<std::string, std::string> served;
        for (const auto& v : nut) {
            served[v.name] = v.value;
        }
        for (const korvel::StatusValue& value : korvel::StatusValues::Of(status)) {
            const std::string text = value.Text();
            const long before = differences;
            ++compared;
            differences += served.count(value.name) && served[value.name] != text ? 1 : 0;
            differences += report.count(value.name) && report.at(value.name) != text ? 1 : 0;
            const std::string quoted = "\"" + value.name + "\":";
            const auto at = json.find(quoted);
            if (at == std::string::npos) {
                ++differences;
                continue;
            }
            const std::string after = json.substr(at + quoted.size(), text.size() + 2);
            // The page's JSON gives every value as the table's text.
            differences += after.rfind("\"" + text + "\"", 0) != 0 ? 1 : 0;
            for (const korvel::StatusValues::Row& row : korvel::StatusValues::Rows()) {
                if (row.name != value.name || !row.metric) {
                    continue;
                }
                const std::string label = row.pack < 0    ? ""
                                          : row.pack == 0 ? "{pack=\"a\"}"
                                                          : "{pack=\"b\"}";
                const auto sample = metrics.find(row.metric->family + label);
                // The metrics keep the reading's full precision; the table rounds it.
                if (sample == metrics.end() ||
                    std::abs(std::stod(sample->second) * row.metric->per - value.Number()) >
                        0.5 * std::pow(10.0, -row.decimals) + 1e-9) {
                    ++differences;
                }
            }
            if (differences != before && std::getenv("GAUGE_BENCH_SHOW") && differences < 20) {
                std::printf("  %s = %s: nut %s, report %s\n", value.name.c_str(), text.c_str(),
                            served.count(value.name) ? served[value.name].c_str() : "-",
                            report.count(value.name) ? report.at(value.name).c_str() : "-");
            }
        }
    }
    std::printf(
        "interfaces a day of %ld cycles: %ld values compared with NUT, korvel-status, the "
        "JSON and the metrics, %ld differences; %ld minutes of the history, %ld gauge "
        "differences\n",
        cycles, compared, differences, minutes, minuteDifferences);
}

int Main() {
    RunTime("constant 20 W", 20, {}, false);
    RunTime("constant 40 W", 40, {}, false);
    RunTime("constant 80 W", 80, {}, false);
    RunTime("steps 20, 60, 10 W", 20, {{20min, 60}, {35min, 10}}, false);
    RunTime("degraded pack, 40 W", 40, {}, true);
    HealthAfterThreeOutages();
    for (const double load : {40.0, 120.0, 200.0}) {
        YearOfAgeing(load);
    }
    Degraded();
    Interfaces();
    return 0;
}

}  // namespace

int main() {
    return korvel::GuardedMain("gauge_bench", [] { return Main(); });
}
