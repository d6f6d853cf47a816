#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/module_status.h"
#include "monitor/status_values.h"

namespace korvel::nut {

// One variable of the UPS as network clients see it: a value of the status table, as text.
struct UpsVariable {
    std::string name;
    std::string value;
};

// The status table in NUT's words: the UPS's name, its variables as text, and the types
// and descriptions GET TYPE and GET DESC give.
class UpsVariables {
public:
    // The name of the one UPS and the description LIST UPS gives.
    static constexpr const char* kUpsName = "korvel";
    static constexpr const char* kUpsDescription = "Korvel battery backup module";
    // The one writable variable: the low-capacity threshold, a whole percent.
    static constexpr const char* kThreshold = "battery.charge.low";

    // Whether `name` is the UPS's name, which clients may write in any case.
    static bool IsUps(std::string_view name);

    // Every variable with a value, in the table's order.
    static std::vector<UpsVariable> Of(const ModuleStatus& status);
    // One variable's value; nothing for a name not in the table or without a value.
    static std::optional<std::string> Value(const ModuleStatus& status, std::string_view name);
    // Whether `name` is a variable of the table (with a value or not), and its type and
    // description for GET TYPE and GET DESC.
    static bool Known(std::string_view name);
    static std::string Type(std::string_view name);
    static std::string Description(std::string_view name);
};

}  // namespace korvel::nut
