#pragma once

#include <string>

#include "monitor/module_status.h"

namespace korvel::web {

// The module's state in Prometheus' text format (version 0.0.4), one family per value with
// its unit in its name and each pack's values under the label pack="a" or pack="b". What
// is not known now (a pack not in the module, every module value while it does not answer)
// is left out rather than given as 0, so that a graph shows a gap, not a false reading; the
// flags and the monitor's own counts are always there.
class MetricsText {
public:
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    static std::string Of(const ModuleStatus& status);
};

}  // namespace korvel::web
