#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "monitor/module_status.h"

namespace korvel {

// One value of the module's state, as every front shows it: NUT's standard name wherever
// one fits (each pack's values under "battery.pack.a." and "battery.pack.b."), and the
// value itself, a text or a number rounded to the decimals it is shown with (half away
// from zero), so that a front that takes the number and one that takes the text agree.
struct StatusValue {
    std::string name;
    std::variant<double, std::string> value;
    int decimals = 0;  // how a number is written

    bool IsNumber() const { return std::holds_alternative<double>(value); }
    double Number() const { return IsNumber() ? std::get<double>(value) : 0; }
    // A number with its decimals ("12.60"), a text as it is.
    std::string Text() const;

    bool operator==(const StatusValue&) const = default;
};

// The one table of the values: their names, types, units and descriptions, and how each is
// read from the published status. The NUT server, the bus's properties, korvel-status, the
// JSON and the metrics are rendered from it, so a new value is one row. A value without a
// reading (a pack that is not there, a firmware not read yet) is left out.
class StatusValues {
public:
    using Reading = std::variant<double, std::string>;

    // Where a value is also a Prometheus gauge: its family, its help line, and what the
    // value is divided by for the family's unit (100: percent to a ratio).
    struct Metric {
        const char* family;
        const char* help;
        double per = 1;
    };

    struct Row {
        std::string name;
        bool number;
        int decimals;
        std::string unit;  // "%", "V", "A", "°C", "s"; empty for a text or a count
        std::string description;
        // The reading at full precision (the metrics take it so).
        std::function<std::optional<Reading>(const ModuleStatus&)> read;
        std::optional<Metric> metric;
        int pack = -1;  // 0 or 1 for a pack's own value
    };

    static const std::vector<Row>& Rows();
    // The row of `name`; nothing for a name not in the table.
    static const Row* Find(std::string_view name);

    // Every value with a reading, in the table's order, as shown (numbers rounded).
    static std::vector<StatusValue> Of(const ModuleStatus& status);
    // One value; nothing for a name not in the table or without a reading.
    static std::optional<StatusValue> Value(const ModuleStatus& status, std::string_view name);

    // The status flags, as NUT's ups.status: OL or OB, CHRG or DISCHRG, LB, FSD.
    static std::string Flags(const ModuleStatus& status);
};

}  // namespace korvel
