#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/module_status.h"

namespace korvel::nut {

// One variable of the UPS as network clients and korvel-status see it: NUT's standard
// name wherever one fits, and each pack's values under "battery.pack.a." and
// "battery.pack.b.". A variable without a value (a pack that is not there, a firmware not
// read yet) is left out.
struct UpsVariable {
    std::string name;
    std::string value;
};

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
    // The status flags: OL or OB, CHRG or DISCHRG, LB, FSD.
    static std::string Status(const ModuleStatus& status);
    // Whether `name` is a variable of the table (with a value or not), and its type and
    // description for GET TYPE and GET DESC.
    static bool Known(std::string_view name);
    static std::string Type(std::string_view name);
    static std::string Description(std::string_view name);
};

}  // namespace korvel::nut
