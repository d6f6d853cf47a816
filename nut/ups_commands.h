#pragma once

#include <string_view>
#include <vector>

#include "link/option_switches.h"
#include "monitor/module_status.h"

namespace korvel::nut {

// The UPS's instant commands: the SETTING page's option switches, by NUT's standard names
// where one exists (the buzzer is the beeper) and by names of the module's own otherwise.
struct UpsCommand {
    enum class Action { kOn, kOff, kToggle };

    const char* name;
    const char* description;
    ModuleOption option;
    Action action;
};

class UpsCommands {
public:
    // The commands the module has now (the LAN and power options only on modules that have
    // them), in the table's order.
    static std::vector<const UpsCommand*> Of(const ModuleStatus& status);
    // A command by its name, in any case, if the module has it now.
    static const UpsCommand* Find(const ModuleStatus& status, std::string_view name);
};

}  // namespace korvel::nut
