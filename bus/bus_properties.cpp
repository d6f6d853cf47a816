/*
 * Builds the table of the object's properties: for each, a function that writes its value from a
 * Published state into a message, and one that tells whether two such states agree on it. Three
 * small builders cover strings, flags and 32-bit numbers with a single getter, so what is written
 * and what is compared stay the same thing; the other properties spell out both functions.
 * Appenders hand back sd-bus's result, negative on failure. The table is built once, on first use,
 * and shared by its callers.
 */
#include "bus/bus_properties.h"

#include <string>

#include "platform/port_map.h"

namespace korvel::bus {
namespace {

using Published = MonitorBusService::Published;
using Property = BusProperty;

template <typename Get>
Property Text(const char* name, Get get) {
    // The getter serves both functions, so a derived text is compared as derived: when one open
    // port replaces another, Port differs while PortState is "open" in both states and counts as
    // the same.
    return {name,
            [get](sd_bus_message* m, const Published& p) {
                // The temporary string lives until the call returns, which is enough because
                // sd-bus copies the text into the message.
                return sd_bus_message_append_basic(m, 's', std::string(get(p)).c_str());
            },
            [get](const Published& a, const Published& b) { return get(a) == get(b); }};
}

template <typename Get>
Property Flag(const char* name, Get get) {
    return {name,
            [get](sd_bus_message* m, const Published& p) {
                // sd-bus reads a 'b' through a pointer to int; given the address of a bool it
                // would read past that byte.
                const int value = get(p) ? 1 : 0;
                return sd_bus_message_append_basic(m, 'b', &value);
            },
            [get](const Published& a, const Published& b) { return get(a) == get(b); }};
}

template <typename Get>
Property Int32(const char* name, Get get) {
    return {name,
            [get](sd_bus_message* m, const Published& p) {
                // The local gives 'i' exactly 32 bits to read, whatever integer type the getter
                // returns.
                const std::int32_t value = get(p);
                return sd_bus_message_append_basic(m, 'i', &value);
            },
            [get](const Published& a, const Published& b) { return get(a) == get(b); }};
}

// A number of the table as a double, a text as a string.
int AppendVariable(sd_bus_message* m, const StatusValue& value) {
    if (value.IsNumber()) {
        return sd_bus_message_append(m, "{sv}", value.name.c_str(), "d", value.Number());
    }
    return sd_bus_message_append(m, "{sv}", value.name.c_str(), "s", value.Text().c_str());
}

std::string PortState(const ModuleStatus& s) {
    // An empty name wins over portOpen: port "" gives "searching" even with portOpen true. With a
    // name, portOpen decides between the other two.
    if (s.port.empty()) {
        return "searching";
    }
    return s.portOpen ? "open" : "closed";
}

}  // namespace

const std::vector<BusProperty>& BusProperties() {
    static const std::vector<Property> properties{
        {"Variables",
         [](sd_bus_message* m, const Published& p) {
             // The array is opened even for an empty table, which goes out as an array of no
             // entries. After a failed append r stays negative: later entries are skipped and that
             // first error is returned without closing the container.
             int r = sd_bus_message_open_container(m, 'a', "{sv}");
             for (const StatusValue& value : p.variables) {
                 if (r >= 0) {
                     r = AppendVariable(m, value);
                 }
             }
             return r < 0 ? r : sd_bus_message_close_container(m);
         },
         [](const Published& a, const Published& b) { return a.variables == b.variables; }},
        {"ModuleType",
         [](sd_bus_message* m, const Published& p) {
             // 'u' is read through an untyped pointer, hence a local of exactly 32 unsigned bits
             // instead of the enum's own storage.
             const auto type = static_cast<std::uint32_t>(p.status.moduleType);
             return sd_bus_message_append_basic(m, 'u', &type);
         },
         [](const Published& a, const Published& b) {
             return a.status.moduleType == b.status.moduleType;
         }},
        {"Pages",
         [](sd_bus_message* m, const Published& p) {
             int r = sd_bus_message_open_container(m, 'a', "s");
             for (const std::string& page : p.status.pages) {
                 if (r >= 0) {
                     r = sd_bus_message_append_basic(m, 's', page.c_str());
                 }
             }
             return r < 0 ? r : sd_bus_message_close_container(m);
         },
         [](const Published& a, const Published& b) { return a.status.pages == b.status.pages; }},
        Text("Firmware", [](const Published& p) { return p.status.firmware; }),
        Text("Port", [](const Published& p) { return p.status.port; }),
        Text("PortState", [](const Published& p) { return PortState(p.status); }),
        Flag("Answering", [](const Published& p) { return p.status.answering; }),
        {"AnsweringSince",
         [](sd_bus_message* m, const Published& p) {
             // Passed by address without a copy, so answeringSince must stay a 64-bit integer: 'x'
             // makes sd-bus read eight bytes there.
             return sd_bus_message_append_basic(m, 'x', &p.answeringSince);
         },
         [](const Published& a, const Published& b) {
             return a.answeringSince == b.answeringSince;
         }},
        Text("UnreachableReason", [](const Published& p) { return p.status.unreachable; }),
        Text("ConfigurationProblem", [](const Published& p) { return p.status.configuration; }),
        Flag("Buzzer",
             [](const Published& p) { return p.options[static_cast<int>(ModuleOption::kBuzzer)]; }),
        Flag("Lan",
             [](const Published& p) { return p.options[static_cast<int>(ModuleOption::kLan)]; }),
        Flag("PowerOption",
             [](const Published& p) { return p.options[static_cast<int>(ModuleOption::kPower)]; }),
        Int32("LowCapacityThreshold", [](const Published& p) { return p.status.lowThreshold; }),
        Flag("ShuttingDown", [](const Published& p) { return p.status.shuttingDown; }),
        Int32("OnBatteryMinutes", [](const Published& p) { return p.status.onBatteryMinutes; }),
        Int32("RuntimeMinutes", [](const Published& p) { return p.status.runtimeMinutes; }),
        Text("PowerOffRule", [](const Published& p) { return p.status.powerOffRule; }),
        Int32("TrayIcon", [](const Published& p) { return p.trayIcon; }),
        Text("TrayTooltip", [](const Published& p) { return p.trayTooltip; }),
        Text("HistoryFile", [](const Published& p) { return p.historyFile; }),
        {"Display",
         [](sd_bus_message* m, const Published& p) { return DisplayProperty::Append(m, p.sheet); },
         [](const Published& a, const Published& b) { return a.sheet == b.sheet; }},
    };
    return properties;
}

}  // namespace korvel::bus
