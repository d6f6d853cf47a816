/*
 * Puts the shared status table into the form network clients read, turning values into text and
 * table rows into types and descriptions. It stores nothing: values come from the status passed
 * in, while types and descriptions need only the name.
 */
#include "nut/ups_variables.h"

#include <strings.h>

namespace korvel::nut {

std::vector<UpsVariable> UpsVariables::Of(const ModuleStatus& status) {
    std::vector<UpsVariable> variables;
    for (const StatusValue& value : StatusValues::Of(status)) {
        variables.push_back({value.name, value.Text()});
    }
    return variables;
}

std::optional<std::string> UpsVariables::Value(const ModuleStatus& status, std::string_view name) {
    const auto value = StatusValues::Value(status, name);
    return value ? std::optional(value->Text()) : std::nullopt;
}

bool UpsVariables::IsUps(std::string_view name) {
    // Equal sizes are required first, or a prefix such as "kor" would pass as the UPS's name.
    const std::string_view ups = kUpsName;
    return name.size() == ups.size() && ::strncasecmp(name.data(), ups.data(), ups.size()) == 0;
}

bool UpsVariables::Known(std::string_view name) {
    return StatusValues::Find(name) != nullptr;
}

std::string UpsVariables::Type(std::string_view name) {
    const StatusValues::Row* row = StatusValues::Find(name);
    // A name not in the table also gets STRING:64, so callers that must tell it apart ask Known
    // first.
    return row != nullptr && row->number ? "NUMBER" : "STRING:64";
}

std::string UpsVariables::Description(std::string_view name) {
    const StatusValues::Row* row = StatusValues::Find(name);
    return row != nullptr ? row->description : "Description unavailable";
}

}  // namespace korvel::nut
