#pragma once

#include <memory>

#include "monitor/display_model.h"
#include "monitor/module_status.h"

namespace korvel {

// What one cycle of the monitor found, made once at the cycle's end and never changed
// after: the status every server and the history read, and the display the pages (and
// the viewers, through the bus) show. Readers share it; nobody joins a status to the
// display of another cycle.
struct CycleReport {
    ModuleStatus status{};
    DisplayModel display{};
};

using CycleReportPtr = std::shared_ptr<const CycleReport>;

}  // namespace korvel
