/*
 * Builds one fixed table of named values and reads a ModuleStatus through it. The small functions
 * at the top turn a field, a fixed text or an option into a reader that returns nothing when the
 * value is absent. Rows() assembles these into the table on first use, module rows first and pack
 * rows after, and Find() indexes it by name. Of() and Value() run a row's reader and pass the
 * result through Shown(), which rounds it; a caller that runs the reader itself gets full
 * precision. Readers keep no state between calls, so what varies comes from the status passed in.
 */
#include "monitor/status_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

namespace korvel {
namespace {

using Reading = StatusValues::Reading;
using Read = std::function<std::optional<Reading>(const ModuleStatus&)>;
using Row = StatusValues::Row;

// Writes `value` with exactly `decimals` digits after the point, so 12.6 with 2 decimals gives
// "12.60". snprintf bounds the result to the buffer, at most 31 characters.
std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

const BatterySnapshot& Packs(const ModuleStatus& s) {
    return s.snapshot;
}

// Counts the two slots by hand, unlike the loops over kPacks elsewhere, so a change of kPacks has
// to be carried here too, and into Flags().
int PresentPacks(const ModuleStatus& s) {
    return (Packs(s).present[0] ? 1 : 0) + (Packs(s).present[1] ? 1 : 0);
}

// The mean over the present packs of `field`, or nothing without a pack.
std::optional<Reading> Mean(const ModuleStatus& s,
                            const std::function<double(const BatteryValues&)>& field) {
    // The sum is divided by the packs found, not by kPacks: one pack at 80 gives 80, and packs at
    // 80 and 60 give 70.
    double sum = 0;
    int packs = 0;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        if (Packs(s).present[i]) {
            sum += field(Packs(s).values[i]);
            ++packs;
        }
    }
    // Without this return an empty module would divide 0 by 0; with it the row is left out.
    if (packs == 0) {
        return std::nullopt;
    }
    return sum / packs;
}

// A value of pack `index`, while it is there.
Read OfPack(int index, std::function<Reading(const ModuleStatus&, const BatteryValues&)> field) {
    // `index` and `field` are captured by value because the reader is stored in the table and
    // outlives this call. `index` is not checked, so it must be below kPacks.
    return [index, field = std::move(field)](const ModuleStatus& s) -> std::optional<Reading> {
        // The presence test comes before `field` runs, so a field function may take its pack as
        // present and need not test it again.
        if (!Packs(s).present[index]) {
            return std::nullopt;
        }
        return field(s, Packs(s).values[index]);
    };
}

// A reader that ignores the status and gives a copy of the same text at each call, for rows that
// describe the device and driver themselves.
Read Text(std::string text) {
    return [text = std::move(text)](const ModuleStatus&) { return std::optional<Reading>(text); };
}

// A number that is there once it is set (above zero).
Read IfSet(std::function<double(const ModuleStatus&)> field) {
    return [field = std::move(field)](const ModuleStatus& s) -> std::optional<Reading> {
        const double value = field(s);
        // Zero stands for a setting that is off, so its row is left out instead of being shown as
        // 0. This suits thresholds but not measurements, where 0 is a real reading; those go
        // through Mean, OfPack or OfGauge.
        if (value <= 0) {
            return std::nullopt;
        }
        return value;
    };
}

// "enabled" or "disabled" as the module last reported the option, if the module has it.
Read OptionStatus(ModuleOption option) {
    return [option](const ModuleStatus& s) -> std::optional<Reading> {
        // The enum's value is the position in `options`, so the two must keep the same order.
        const auto on = s.options[static_cast<std::size_t>(option)];
        // Two separate conditions: the option's state may not have been reported, or the module
        // may not have the option. Either one leaves the row out, so "disabled" is said only of an
        // option that was reported as off.
        if (!on || !s.Has(option)) {
            return std::nullopt;
        }
        return std::string(*on ? "enabled" : "disabled");
    };
}

// The mask keeps the low 16 bits, so the text is six characters and fits the buffer with its
// terminator: 0x1002A gives "0x002A".
std::string Hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFU);
    return text;
}

// Joins the names of the set flags with single spaces, in the order of the list below. Full and
// over45 set give "full over45"; no flag set gives "none", so the text is never empty.
std::string PackFlags(const BatterySnapshot& p, int i) {
    const std::pair<bool, const char*> flags[] = {{p.full[i], "full"},
                                                  {p.charging[i], "charging"},
                                                  {p.over45[i], "over45"},
                                                  {p.over60[i], "over60"},
                                                  {p.voltageLow[i], "voltage.low"},
                                                  {p.voltageHigh[i], "voltage.high"},
                                                  {p.capacityLow[i], "capacity.low"}};
    std::string text;
    for (const auto& [set, name] : flags) {
        if (set) {
            // The space goes in front of a name, and only once there is text before it, so none
            // leads or trails.
            text += text.empty() ? "" : " ";
            text += name;
        }
    }
    return text.empty() ? "none" : text;
}

// A pack carries the load when the DC input is off and it is not charging: only then has
// it a run time to tell.
bool Discharging(const ModuleStatus& s, int index) {
    // The DC input belongs to the whole module while charging belongs to one pack. With the input
    // off, pack A charging and pack B idle, only B counts as discharging.
    return Packs(s).present[index] && !Packs(s).charging[index] && !Packs(s).dcInput;
}

// The discharging packs' own registers added (seconds); none while no pack discharges.
std::optional<StatusValues::Reading> RegisteredRunTime(const ModuleStatus& s) {
    // Kept optional so that "no pack discharges" stays distinct from "the packs report 0 minutes":
    // the first leaves the value out, the second shows 0.
    std::optional<int> minutes;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        if (Discharging(s, i)) {
            // The first discharging pack turns the empty sum into a number and a second one adds
            // to it: 12 and 20 minutes make 32, returned as 1920 seconds.
            minutes = minutes.value_or(0) + Packs(s).values[i].remainingTime;
        }
    }
    if (!minutes) {
        return std::nullopt;
    }
    return *minutes * 60.0;
}

// One word for the pack, the first match winning. A full pack that carries the load reads
// "discharging", so "full" and "standby" appear only with the DC input on. Presence is left to the
// caller: the row goes through OfPack, and for an absent pack this would still give a word.
std::string PackState(const ModuleStatus& s, int index) {
    const BatterySnapshot& p = Packs(s);
    if (p.charging[index]) {
        return "charging";
    }
    if (Discharging(s, index)) {
        return "discharging";
    }
    return p.full[index] ? "full" : "standby";
}

// Appends the rows of one pack. Index 0 is pack A and any other index is named B, so a third pack
// would need a name of its own here, or its rows would repeat B's.
void AddPackRows(std::vector<Row>& rows, int index) {
    const std::string prefix = index == 0 ? "battery.pack.a." : "battery.pack.b.";
    const std::string pack = index == 0 ? "Pack A: " : "Pack B: ";
    // The helper captures by reference, which holds only because it is used within this call. What
    // it stores in the row must be copied or moved in, as `index` and `field` are, since the
    // reader lives on in the table.
    const auto number = [&](const char* suffix, int decimals, const char* unit,
                            const char* description, StatusValues::Metric metric,
                            std::function<double(const BatteryValues&)> field) {
        rows.push_back(
            {.name = prefix + suffix,
             .number = true,
             .decimals = decimals,
             .unit = unit,
             .description = pack + description,
             .read = OfPack(index, [field = std::move(field)](
                                       const ModuleStatus&,
                                       const BatteryValues& v) { return Reading(field(v)); }),
             .metric = metric,
             .pack = index});
    };
    // The text counterpart of `number`. Its field function also gets the whole status, because
    // flags and states lie in the snapshot beside the pack's values, not in them.
    const auto text =
        [&](const char* suffix, const char* description,
            std::function<std::string(const ModuleStatus&, const BatteryValues&)> field) {
            rows.push_back({.name = prefix + suffix,
                            .number = false,
                            .decimals = 0,
                            .unit = "",
                            .description = pack + description,
                            .read = OfPack(index,
                                           [field = std::move(field)](const ModuleStatus& s,
                                                                      const BatteryValues& v) {
                                               return Reading(field(s, v));
                                           }),
                            .metric = std::nullopt,
                            .pack = index});
        };
    // Built by hand instead of through OfPack, which would drop the row for an absent pack; here
    // the absence is itself the value, "no".
    rows.push_back({.name = prefix + "present",
                    .number = false,
                    .decimals = 0,
                    .unit = "",
                    .description = pack + "in the module (yes or no)",
                    .read =
                        [index](const ModuleStatus& s) {
                            return std::optional<Reading>(
                                std::string(Packs(s).present[index] ? "yes" : "no"));
                        },
                    .metric = std::nullopt,
                    .pack = index});
    // The row keeps percent while the metric divides by 100: a charge of 85 is shown as 85 % and
    // exported as 0.85.
    number("charge", 0, "%", "charge (percent)",
           {"korvel_battery_charge_ratio", "The pack's charge, 0 to 1.", 100},
           [](const BatteryValues& v) { return static_cast<double>(v.capacity); });
    // The field is in thousandths of the shown unit, so 12600 becomes 12.6 and is shown as
    // "12.60". The current below is scaled the same way and keeps its sign.
    number("voltage", 2, "V", "voltage (V)",
           {"korvel_battery_voltage_volts", "The pack's voltage.", 1},
           [](const BatteryValues& v) { return v.voltage / 1000.0; });
    number("current", 2, "A", "current (A, positive while charging)",
           {"korvel_battery_current_amperes", "The pack's current, positive while charging.", 1},
           [](const BatteryValues& v) { return v.current / 1000.0; });
    number("temperature", 1, "°C", "temperature (degrees C)",
           {"korvel_battery_temperature_celsius", "The pack's temperature.", 1},
           [](const BatteryValues& v) { return double{v.temperature}; });
    // Not made with `number`, as presence alone is not enough: the row must also vanish while the
    // pack charges or the DC input is on. The register counts minutes, so 25 gives 1500 seconds.
    rows.push_back(
        {.name = prefix + "runtime",
         .number = true,
         .decimals = 0,
         .unit = "s",
         .description = pack + "remaining time (s) while it discharges; none otherwise",
         .read = [index](const ModuleStatus& s) -> std::optional<Reading> {
             if (!Discharging(s, index)) {
                 return std::nullopt;
             }
             return Packs(s).values[index].remainingTime * 60.0;
         },
         .metric = StatusValues::Metric{"korvel_battery_runtime_seconds",
                                        "The pack's remaining run time as it reports it, while "
                                        "it discharges.",
                                        1},
         .pack = index});
    // The monitor's own figures of the pack, from its gauge.
    const auto figure = [&](const char* suffix, int decimals, const char* unit,
                            const char* description, StatusValues::Metric metric,
                            std::optional<double> (*field)(const PackFigures&)) {
        rows.push_back({.name = prefix + suffix,
                        .number = true,
                        .decimals = decimals,
                        .unit = unit,
                        .description = pack + description,
                        .read = [index, field](const ModuleStatus& s) -> std::optional<Reading> {
                            if (!Packs(s).present[index]) {
                                return std::nullopt;
                            }
                            // Tests whether the figure exists, not whether it is nonzero, so a
                            // power of 0 W is shown.
                            if (const std::optional<double> value = field(s.gauge.packs[index])) {
                                return *value;
                            }
                            return std::nullopt;
                        },
                        .metric = metric,
                        .pack = index});
    };
    figure("power", 2, "W", "power (W), voltage times current, positive while charging",
           {"korvel_battery_power_watts",
            "The pack's power, voltage times current: positive while it charges.", 1},
           [](const PackFigures& f) { return f.powerW; });
    // The gauge's figure is in mAh and the row in Ah, so 5000 is shown as 5.00. Dividing by 1/3600
    // multiplies by 3600 for the metric: 5 Ah is exported as 18000 coulombs.
    figure("capacity", 2, "Ah", "the charge it holds when full (Ah), counted by the monitor",
           {"korvel_battery_full_charge_coulombs",
            "The charge the pack holds when full, counted by the monitor.", 1.0 / 3600},
           [](const PackFigures& f) -> std::optional<double> {
               if (!f.fullChargeMah) {
                   return std::nullopt;
               }
               return *f.fullChargeMah / 1000.0;
           });
    figure("health", 0, "%", "health (percent of its first counted full charge)",
           {"korvel_battery_health_ratio",
            "The pack's full charge now against its first counted one, 0 to 1.", 100},
           [](const PackFigures& f) { return f.health; });
    figure("cycles", 1, "", "equivalent full cycles counted",
           {"korvel_battery_cycles", "The pack's equivalent full cycles, as counted.", 1},
           [](const PackFigures& f) -> std::optional<double> {
               // Cycles are held back until a full charge has been counted, so this row and
               // "capacity" appear together.
               if (!f.fullChargeMah) {
                   return std::nullopt;
               }
               return f.cycles;
           });
    figure("runtime.estimate", 0, "s",
           "the monitor's run time (s) while it discharges, from its charge and current",
           {"korvel_battery_runtime_estimate_seconds",
            "The monitor's run time of the pack while it discharges.", 1},
           [](const PackFigures& f) { return f.runtimeS; });
    rows.push_back({.name = prefix + "advice",
                    .number = false,
                    .decimals = 0,
                    .unit = "",
                    .description = pack +
                                   "replace (worn: under 70 % of its first charge; runtime: a full "
                                   "charge would last under the margin within four weeks); none "
                                   "while it is fine",
                    .read = [index](const ModuleStatus& s) -> std::optional<Reading> {
                        // The advice rests on the gauge's verdict alone. The reason is part of the
                        // text, so a front that compares it must match "replace (worn)" and
                        // "replace (runtime)" separately. kNo leaves the switch and gives no
                        // reading, which drops the row.
                        switch (s.gauge.packs[index].replace) {
                            case PackFigures::Replace::kWorn:
                                return std::string("replace (worn)");
                            case PackFigures::Replace::kRunTime:
                                return std::string("replace (runtime)");
                            case PackFigures::Replace::kNo:
                                break;
                        }
                        return std::nullopt;
                    },
                    .metric = std::nullopt,
                    .pack = index});
    text("type", "chemistry",
         [](const ModuleStatus&, const BatteryValues& v) { return v.chemistry; });
    text("alarm.word", "the module's alarm word as read (hex)",
         [](const ModuleStatus&, const BatteryValues& v) { return Hex16(v.alarm); });
    text("status.word", "the module's status word as read (hex)",
         [](const ModuleStatus&, const BatteryValues& v) { return Hex16(v.status); });
    text("flags", "full, charging, over45, over60, voltage.low, voltage.high, capacity.low as set",
         [index](const ModuleStatus& s, const BatteryValues&) {
             return PackFlags(Packs(s), index);
         });
    text("voltage.class", "voltage class 0, 1, 2 or unknown",
         [index](const ModuleStatus& s, const BatteryValues&) {
             const int c = Packs(s).voltageClass[index];
             // A negative class means it is not known; other values are written as they are,
             // without a range check.
             return c < 0 ? std::string("unknown") : std::to_string(c);
         });
    text("status", "charging, discharging, full or standby",
         [index](const ModuleStatus& s, const BatteryValues&) { return PackState(s, index); });
}

// A module row holding a text. Pack -1 marks it as belonging to no single pack, and `unit` and
// `decimals` have no meaning for it.
Row TextRow(std::string name, std::string description, Read read) {
    return {.name = std::move(name),
            .number = false,
            .decimals = 0,
            .unit = "",
            .description = std::move(description),
            .read = std::move(read),
            .metric = std::nullopt,
            .pack = -1};
}

// The number counterpart of TextRow. It has no metric; a row that is also exported is wrapped in
// WithMetric.
Row NumberRow(std::string name, int decimals, std::string unit, std::string description,
              Read read) {
    return {.name = std::move(name),
            .number = true,
            .decimals = decimals,
            .unit = std::move(unit),
            .description = std::move(description),
            .read = std::move(read),
            .metric = std::nullopt,
            .pack = -1};
}

// One of the gauge's module figures, once it has it.
Read OfGauge(std::optional<double> GaugeFigures::*field) {
    // The member pointer is captured by value, so one function serves the different figures of the
    // gauge. A figure that is there but 0 still counts as a reading.
    return [field](const ModuleStatus& s) -> std::optional<Reading> {
        if (const std::optional<double>& value = s.gauge.*field) {
            return *value;
        }
        return std::nullopt;
    };
}

// Takes the row by value and returns it changed, so it can wrap a row inside the table's
// initializer list. The metric holds bare pointers to its texts, so these must live as long as the
// table, as string literals do.
Row WithMetric(Row row, StatusValues::Metric metric) {
    row.metric = metric;
    return row;
}

// A text of the status, when it is not empty.
Read NonEmpty(std::string ModuleStatus::*field) {
    return [field](const ModuleStatus& s) -> std::optional<Reading> {
        return (s.*field).empty() ? std::nullopt : std::optional<Reading>(s.*field);
    };
}

// A row's reading as shown.
StatusValue Shown(const Row& row, Reading reading) {
    // A text fails this test and passes through unchanged; only numbers are rounded.
    if (auto* number = std::get_if<double>(&reading)) {
        // With 2 decimals the scale is 100: 3.14159 becomes 314.159, rounds to 314 and is returned
        // as 3.14. With 0 decimals the loop does not run and the number is rounded to a whole one.
        double scale = 1;  // exactly, as a power computed would not always be
        for (int i = 0; i < row.decimals; ++i) {
            scale *= 10;
        }
        *number = std::round(*number * scale) / scale;
        // Minus zero compares equal to 0, so this catches it: -0.004 at 2 decimals rounds to -0
        // and is then set to plain 0.
        if (*number == 0) {
            *number = 0;  // never "-0.00"
        }
    }
    return {row.name, std::move(reading), row.decimals};
}

}  // namespace

// The number was already rounded by Shown() when the value came from Of() or Value(), so printing
// it with the same decimals changes nothing but the trailing zeros.
std::string StatusValue::Text() const {
    return IsNumber() ? Fixed(std::get<double>(value), decimals) : std::get<std::string>(value);
}

// The table is built at the first call, and the language makes that safe when several threads call
// at once. It is not changed afterwards, so references and pointers to its rows stay valid; Find()
// depends on that.
const std::vector<Row>& StatusValues::Rows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> t{
            TextRow("device.mfr", "Device manufacturer", Text("Korvel")),
            TextRow("device.model", "Device model", Text("Battery backup module")),
            TextRow("device.type", "Device type", Text("ups")),
            TextRow("driver.name", "Driver name", Text("korvel-monitor")),
            TextRow("driver.version", "Driver version", Text(KORVEL_VERSION)),
            TextRow("driver.parameter.port", "The module's port", NonEmpty(&ModuleStatus::port)),
            TextRow("ups.status", "UPS status",
                    [](const ModuleStatus& s) { return std::optional<Reading>(Flags(s)); }),
            TextRow("ups.firmware", "UPS firmware", NonEmpty(&ModuleStatus::firmware)),
            NumberRow("battery.charge", 0, "%",
                      "Battery charge (percent), the mean of the packs present",
                      [](const ModuleStatus& s) {
                          return Mean(s, [](const BatteryValues& v) { return v.capacity; });
                      }),
            NumberRow("battery.charge.low", 0, "%",
                      "Remaining battery level when the monitor powers off (percent)",
                      IfSet([](const ModuleStatus& s) { return s.lowThreshold; })),
            WithMetric(
                NumberRow(
                    "battery.runtime", 0, "s",
                    "Battery runtime (seconds): the monitor's estimate once it has counted the "
                    "discharging packs' charge, else their registers added; none while no pack "
                    "discharges",
                    [](const ModuleStatus& s) -> std::optional<Reading> {
                        // The estimate wins whenever the gauge has one, even if it is 0. Only
                        // without it are the packs' registers used, so the value can jump when the
                        // gauge takes over.
                        if (s.gauge.runtimeS) {
                            return *s.gauge.runtimeS;
                        }
                        return RegisteredRunTime(s);
                    }),
                {"korvel_runtime_seconds",
                 "The module's run time while it discharges: the monitor's estimate, else the "
                 "packs' registers added.",
                 1}),
            WithMetric(
                NumberRow("korvel.runtime.onepack", 0, "s",
                          "Run time if either pack failed now (seconds): the load on "
                          "the other alone",
                          OfGauge(&GaugeFigures::runtimeOnePackS)),
                {"korvel_runtime_one_pack_seconds", "The run time if either pack failed now.", 1}),
            WithMetric(NumberRow("korvel.battery.power", 1, "W",
                                 "Both packs' power added (W), positive while they charge",
                                 OfGauge(&GaugeFigures::powerW)),
                       {"korvel_packs_power_watts",
                        "Both packs' power added, positive while they charge.", 1}),
            WithMetric(NumberRow("ups.realpower", 0, "W",
                                 "Real power the packs give the load (W), without DC input",
                                 OfGauge(&GaugeFigures::loadW)),
                       {"korvel_load_watts",
                        "The power the packs give the load while the DC input is off.", 1}),
            WithMetric(
                NumberRow("battery.packs.bad", 0, "",
                          "Packs due for replacement (worn under 70 % of their first charge, or "
                          "a full charge that would soon last under the margin)",
                          [](const ModuleStatus& s) -> std::optional<Reading> {
                              // Nothing is said while the module does not answer, since a count of
                              // 0 would read as "all packs fine".
                              if (!s.answering) {
                                  return std::nullopt;
                              }
                              return double(s.gauge.packsBad);
                          }),
                {"korvel_battery_packs_bad", "Packs due for replacement.", 1}),
            NumberRow("battery.runtime.low", 0, "s",
                      "Run time under which the monitor powers off (seconds); none when off",
                      IfSet([](const ModuleStatus& s) { return s.runtimeMinutes * 60.0; })),
            NumberRow("korvel.poweroff.onbattery", 0, "s",
                      "Time on battery after which the monitor powers off (seconds); none when off",
                      IfSet([](const ModuleStatus& s) { return s.onBatteryMinutes * 60.0; })),
            TextRow("korvel.poweroff.rule",
                    "The rule that decided the power-off (module-request, low-capacity, runtime, "
                    "on-battery); none before",
                    NonEmpty(&ModuleStatus::powerOffRule)),
            NumberRow("battery.voltage", 2, "V",
                      "Battery voltage (V), the mean of the packs present",
                      [](const ModuleStatus& s) {
                          return Mean(s, [](const BatteryValues& v) { return v.voltage / 1000.0; });
                      }),
            NumberRow(
                "battery.temperature", 1, "°C", "Battery temperature (degrees C), the warmest pack",
                [](const ModuleStatus& s) -> std::optional<Reading> {
                    std::optional<float> warmest;
                    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
                        if (Packs(s).present[i]) {
                            // The first pack present is compared with itself, so no starting value
                            // is needed and temperatures below zero work: -8 and -5 give -5.
                            // Starting from 0 would give 0.
                            warmest = std::max(warmest.value_or(Packs(s).values[i].temperature),
                                               Packs(s).values[i].temperature);
                        }
                    }
                    return warmest ? std::optional<Reading>(double{*warmest}) : std::nullopt;
                }),
            TextRow("ups.beeper.status", "UPS beeper status (enabled or disabled)",
                    OptionStatus(ModuleOption::kBuzzer)),
            TextRow("korvel.lan.status", "The module's LAN option (enabled or disabled)",
                    OptionStatus(ModuleOption::kLan)),
            TextRow("korvel.poweroption.status",
                    "The module's power on/off option (enabled or disabled)",
                    OptionStatus(ModuleOption::kPower)),
            TextRow("input.dc", "DC input (on or off)",
                    [](const ModuleStatus& s) {
                        return std::optional<Reading>(std::string(Packs(s).dcInput ? "on" : "off"));
                    }),
            NumberRow("battery.packs", 0, "", "Number of battery packs present",
                      [](const ModuleStatus& s) {
                          // The conversion to double is needed: an int does not convert to the
                          // variant by itself, as that would be a narrowing conversion.
                          return std::optional<Reading>(double(PresentPacks(s)));
                      }),
        };
        // Pack rows follow the module's rows, A before B, and Of() keeps this order in its result.
        for (int index = 0; index < BatterySnapshot::kPacks; ++index) {
            AddPackRows(t, index);
        }
        return t;
    }();
    return rows;
}

// The returned pointer refers into the table and belongs to it, so the caller must not delete it
// and may keep it.
const Row* StatusValues::Find(std::string_view name) {
    // std::less<> lets a string_view be looked up without building a string first. Of two rows
    // with one name, emplace would keep the first, while Of() would list both, so names must be
    // unique.
    static const std::map<std::string, const Row*, std::less<>> byName = [] {
        std::map<std::string, const Row*, std::less<>> index;
        for (const Row& row : Rows()) {
            index.emplace(row.name, &row);
        }
        return index;
    }();
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

// Runs every reader against the one status given, so the values belong to the same moment. The
// length varies with what has a reading, so callers should look values up by name, not by
// position.
std::vector<StatusValue> StatusValues::Of(const ModuleStatus& status) {
    std::vector<StatusValue> values;
    for (const Row& row : Rows()) {
        if (auto reading = row.read(status)) {
            values.push_back(Shown(row, std::move(*reading)));
        }
    }
    return values;
}

// Takes the same path as Of() for a single row, so both give the same rounded value. An unknown
// name and a missing reading look alike here; Find() tells them apart.
std::optional<StatusValue> StatusValues::Value(const ModuleStatus& status, std::string_view name) {
    const Row* row = Find(name);
    if (row == nullptr) {
        return std::nullopt;
    }
    auto reading = row->read(status);
    if (!reading) {
        return std::nullopt;
    }
    return Shown(*row, std::move(*reading));
}

std::string StatusValues::Flags(const ModuleStatus& status) {
    const BatterySnapshot& p = status.snapshot;
    // The DC input alone decides between OL and OB, and the other flags are appended after it,
    // each with its leading space.
    std::string flags = p.dcInput ? "OL" : "OB";
    const bool present = p.present[0] || p.present[1];
    // One charging pack is enough for CHRG and rules out DISCHRG. With the input off, A charging
    // and B carrying the load, the text is "OB CHRG", although B's own status says "discharging".
    if ((p.present[0] && p.charging[0]) || (p.present[1] && p.charging[1])) {
        flags += " CHRG";
    } else if (!p.dcInput && present) {
        flags += " DISCHRG";
    }
    if (status.lowBattery) {
        flags += " LB";
    }
    if (status.shuttingDown) {
        flags += " FSD";
    }
    return flags;
}

}  // namespace korvel
