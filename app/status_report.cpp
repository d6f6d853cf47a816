/*
 * Renders a module's status as text, one line per entry of StatusValues::Of, in that order.
 */
#include "app/status_report.h"

#include "monitor/status_values.h"

namespace korvel {

std::string StatusReport::Format(const ModuleStatus& status) {
    std::string text;
    for (const StatusValue& v : StatusValues::Of(status)) {
        text += v.name + ": " + v.Text() + "\n";
    }
    return text;
}

}  // namespace korvel
