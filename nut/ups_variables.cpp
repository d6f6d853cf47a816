#include "nut/ups_variables.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <utility>

namespace korvel::nut {
namespace {

using Value = std::function<std::optional<std::string>(const ModuleStatus&)>;

struct Entry {
    std::string name;
    bool number;
    std::string description;
    Value value;
};

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

const BatterySnapshot& Packs(const ModuleStatus& s) {
    return s.snapshot;
}

int PresentPacks(const ModuleStatus& s) {
    return (Packs(s).present[0] ? 1 : 0) + (Packs(s).present[1] ? 1 : 0);
}

// The mean over the present packs of `field`, or nothing without a pack.
std::optional<double> Mean(const ModuleStatus& s,
                           const std::function<double(const BatteryValues&)>& field) {
    double sum = 0;
    int packs = 0;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        if (Packs(s).present[i]) {
            sum += field(Packs(s).values[i]);
            ++packs;
        }
    }
    if (packs == 0) {
        return std::nullopt;
    }
    return sum / packs;
}

// A value of pack `index`, present or not.
Value OfPack(int index, std::function<std::string(const BatteryValues&)> field) {
    return [index, field = std::move(field)](const ModuleStatus& s) -> std::optional<std::string> {
        if (!Packs(s).present[index]) {
            return std::nullopt;
        }
        return field(Packs(s).values[index]);
    };
}

Value Text(std::string text) {
    return [text = std::move(text)](const ModuleStatus&) { return std::optional(text); };
}

// "enabled" or "disabled" as the module last reported the option, if the module has it.
Value OptionStatus(ModuleOption option) {
    return [option](const ModuleStatus& s) -> std::optional<std::string> {
        const auto on = s.options[static_cast<std::size_t>(option)];
        if (!on || !s.Has(option)) {
            return std::nullopt;
        }
        return *on ? "enabled" : "disabled";
    };
}

std::string Hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFU);
    return text;
}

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
            text += text.empty() ? "" : " ";
            text += name;
        }
    }
    return text.empty() ? "none" : text;
}

std::string PackState(const ModuleStatus& s, int index) {
    const BatterySnapshot& p = Packs(s);
    if (p.charging[index]) {
        return "charging";
    }
    if (!p.dcInput) {
        return "discharging";
    }
    return p.full[index] ? "full" : "standby";
}

std::vector<Entry> PackEntries(int index) {
    const std::string prefix = index == 0 ? "battery.pack.a." : "battery.pack.b.";
    const char* pack = index == 0 ? "Pack A: " : "Pack B: ";
    struct PackField {
        const char* suffix;
        bool number;
        const char* description;
        std::function<std::string(const BatteryValues&)> value;
    };
    const PackField fields[] = {
        {"charge", true, "charge (percent)",
         [](const BatteryValues& v) { return std::to_string(v.capacity); }},
        {"voltage", true, "voltage (V)",
         [](const BatteryValues& v) { return Fixed(v.voltage / 1000.0, 2); }},
        {"current", true, "current (A, positive while charging)",
         [](const BatteryValues& v) { return Fixed(v.current / 1000.0, 2); }},
        {"temperature", true, "temperature (degrees C)",
         [](const BatteryValues& v) { return Fixed(v.temperature, 1); }},
        {"runtime", true, "remaining time (s)",
         [](const BatteryValues& v) { return std::to_string(v.remainingTime * 60); }},
        {"type", false, "chemistry", [](const BatteryValues& v) { return v.chemistry; }},
        {"alarm.word", false, "the module's alarm word as read (hex)",
         [](const BatteryValues& v) { return Hex16(v.alarm); }},
        {"status.word", false, "the module's status word as read (hex)",
         [](const BatteryValues& v) { return Hex16(v.status); }},
    };
    std::vector<Entry> entries;
    entries.push_back({prefix + "present", false, std::string(pack) + "in the module (yes or no)",
                       [index](const ModuleStatus& s) {
                           return std::optional<std::string>(Packs(s).present[index] ? "yes"
                                                                                     : "no");
                       }});
    for (const PackField& f : fields) {
        entries.push_back({prefix + f.suffix, f.number, std::string(pack) + f.description,
                           OfPack(index, f.value)});
    }
    entries.push_back(
        {prefix + "flags", false,
         std::string(pack) +
             "full, charging, over45, over60, voltage.low, voltage.high, capacity.low as set",
         [index](const ModuleStatus& s) -> std::optional<std::string> {
             if (!Packs(s).present[index]) {
                 return std::nullopt;
             }
             return PackFlags(Packs(s), index);
         }});
    entries.push_back({prefix + "voltage.class", false,
                       std::string(pack) + "voltage class 0, 1, 2 or unknown",
                       [index](const ModuleStatus& s) -> std::optional<std::string> {
                           if (!Packs(s).present[index]) {
                               return std::nullopt;
                           }
                           const int c = Packs(s).voltageClass[index];
                           return c < 0 ? std::string("unknown") : std::to_string(c);
                       }});
    entries.push_back({prefix + "status", false,
                       std::string(pack) + "charging, discharging, full or standby",
                       [index](const ModuleStatus& s) -> std::optional<std::string> {
                           if (!Packs(s).present[index]) {
                               return std::nullopt;
                           }
                           return PackState(s, index);
                       }});
    return entries;
}

const std::vector<Entry>& Table() {
    static const std::vector<Entry> table = [] {
        std::vector<Entry> t{
            {"device.mfr", false, "Device manufacturer", Text("Korvel")},
            {"device.model", false, "Device model", Text("Battery backup module")},
            {"device.type", false, "Device type", Text("ups")},
            {"driver.name", false, "Driver name", Text("korvel-monitor")},
            {"driver.version", false, "Driver version", Text(KORVEL_VERSION)},
            {"driver.parameter.port", false, "The module's port",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 return s.port.empty() ? std::nullopt : std::optional(s.port);
             }},
            {"ups.status", false, "UPS status",
             [](const ModuleStatus& s) { return std::optional(UpsVariables::Status(s)); }},
            {"ups.firmware", false, "UPS firmware",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 return s.firmware.empty() ? std::nullopt : std::optional(s.firmware);
             }},
            {"battery.charge", true, "Battery charge (percent), the mean of the packs present",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 const auto mean = Mean(s, [](const BatteryValues& v) { return v.capacity; });
                 return mean ? std::optional(Fixed(*mean, 0)) : std::nullopt;
             }},
            {"battery.charge.low", true,
             "Remaining battery level when the monitor powers off (percent)",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 return s.lowThreshold > 0 ? std::optional(std::to_string(s.lowThreshold))
                                           : std::nullopt;
             }},
            {"battery.runtime", true, "Battery runtime (seconds), the packs' times added",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 if (PresentPacks(s) == 0) {
                     return std::nullopt;
                 }
                 int minutes = 0;
                 for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
                     minutes += Packs(s).present[i] ? Packs(s).values[i].remainingTime : 0;
                 }
                 return std::to_string(minutes * 60);
             }},
            {"battery.runtime.low", true,
             "Run time under which the monitor powers off (seconds); none when off",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 return s.runtimeMinutes > 0 ? std::optional(std::to_string(s.runtimeMinutes * 60))
                                             : std::nullopt;
             }},
            {"korvel.poweroff.onbattery", true,
             "Time on battery after which the monitor powers off (seconds); none when off",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 return s.onBatteryMinutes > 0
                            ? std::optional(std::to_string(s.onBatteryMinutes * 60))
                            : std::nullopt;
             }},
            {"korvel.poweroff.rule", false,
             "The rule that decided the power-off (module-request, low-capacity, runtime, "
             "on-battery); none before",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 return s.powerOffRule.empty() ? std::nullopt : std::optional(s.powerOffRule);
             }},
            {"battery.voltage", true, "Battery voltage (V), the mean of the packs present",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 const auto mean =
                     Mean(s, [](const BatteryValues& v) { return v.voltage / 1000.0; });
                 return mean ? std::optional(Fixed(*mean, 2)) : std::nullopt;
             }},
            {"battery.temperature", true, "Battery temperature (degrees C), the warmest pack",
             [](const ModuleStatus& s) -> std::optional<std::string> {
                 std::optional<float> warmest;
                 for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
                     if (Packs(s).present[i]) {
                         warmest = std::max(warmest.value_or(Packs(s).values[i].temperature),
                                            Packs(s).values[i].temperature);
                     }
                 }
                 return warmest ? std::optional(Fixed(*warmest, 1)) : std::nullopt;
             }},
            {"ups.beeper.status", false, "UPS beeper status (enabled or disabled)",
             OptionStatus(ModuleOption::kBuzzer)},
            {"korvel.lan.status", false, "The module's LAN option (enabled or disabled)",
             OptionStatus(ModuleOption::kLan)},
            {"korvel.poweroption.status", false,
             "The module's power on/off option (enabled or disabled)",
             OptionStatus(ModuleOption::kPower)},
            {"input.dc", false, "DC input (on or off)",
             [](const ModuleStatus& s) {
                 return std::optional<std::string>(Packs(s).dcInput ? "on" : "off");
             }},
            {"battery.packs", true, "Number of battery packs present",
             [](const ModuleStatus& s) { return std::optional(std::to_string(PresentPacks(s))); }},
        };
        for (int index = 0; index < BatterySnapshot::kPacks; ++index) {
            for (Entry& e : PackEntries(index)) {
                t.push_back(std::move(e));
            }
        }
        return t;
    }();
    return table;
}

const Entry* Find(std::string_view name) {
    static const std::map<std::string, const Entry*, std::less<>> byName = [] {
        std::map<std::string, const Entry*, std::less<>> index;
        for (const Entry& e : Table()) {
            index.emplace(e.name, &e);
        }
        return index;
    }();
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

}  // namespace

std::vector<UpsVariable> UpsVariables::Of(const ModuleStatus& status) {
    std::vector<UpsVariable> variables;
    for (const Entry& e : Table()) {
        if (auto value = e.value(status)) {
            variables.push_back({e.name, std::move(*value)});
        }
    }
    return variables;
}

std::optional<std::string> UpsVariables::Value(const ModuleStatus& status, std::string_view name) {
    const Entry* e = Find(name);
    return e != nullptr ? e->value(status) : std::nullopt;
}

std::string UpsVariables::Status(const ModuleStatus& status) {
    const BatterySnapshot& p = status.snapshot;
    std::string flags = p.dcInput ? "OL" : "OB";
    const bool present = p.present[0] || p.present[1];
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

bool UpsVariables::IsUps(std::string_view name) {
    const std::string_view ups = kUpsName;
    return name.size() == ups.size() && ::strncasecmp(name.data(), ups.data(), ups.size()) == 0;
}

bool UpsVariables::Known(std::string_view name) {
    return Find(name) != nullptr;
}

std::string UpsVariables::Type(std::string_view name) {
    const Entry* e = Find(name);
    return e != nullptr && e->number ? "NUMBER" : "STRING:64";
}

std::string UpsVariables::Description(std::string_view name) {
    const Entry* e = Find(name);
    return e != nullptr ? e->description : "Description unavailable";
}

}  // namespace korvel::nut
