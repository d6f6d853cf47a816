#pragma once

#include <string>

#include "monitor/module_status.h"

namespace korvel {

// The module's state as "name: value" lines, as upsc prints them: the names and values of
// the network server's table, so that people, scripts and network clients share one
// vocabulary.
class StatusReport {
public:
    static std::string Format(const ModuleStatus& status);
};

}  // namespace korvel
