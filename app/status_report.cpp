#include "app/status_report.h"

#include "nut/ups_variables.h"

namespace korvel {

std::string StatusReport::Format(const ModuleStatus& status) {
    std::string text;
    for (const nut::UpsVariable& v : nut::UpsVariables::Of(status)) {
        text += v.name + ": " + v.value + "\n";
    }
    return text;
}

}  // namespace korvel
