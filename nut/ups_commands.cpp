/*
 * Keeps a fixed table of instant commands and shows only those whose option the given status has.
 * Both lookups test the status on each call, so the answer follows the module as it changes. They
 * return pointers into the table, which callers need not free.
 */
#include "nut/ups_commands.h"

#include <strings.h>

#include <array>
#include <string>

namespace korvel::nut {
namespace {

using Action = UpsCommand::Action;

// The order here is the order in which Of lists the commands.
constexpr std::array kCommands{
    UpsCommand{"beeper.enable", "Enable the UPS beeper", ModuleOption::kBuzzer, Action::kOn},
    UpsCommand{"beeper.disable", "Disable the UPS beeper", ModuleOption::kBuzzer, Action::kOff},
    UpsCommand{"beeper.toggle", "Toggle the UPS beeper", ModuleOption::kBuzzer, Action::kToggle},
    UpsCommand{"korvel.lan.enable", "Switch the module's LAN option on", ModuleOption::kLan,
               Action::kOn},
    UpsCommand{"korvel.lan.disable", "Switch the module's LAN option off", ModuleOption::kLan,
               Action::kOff},
    UpsCommand{"korvel.poweroption.enable", "Switch the module's power on/off option on",
               ModuleOption::kPower, Action::kOn},
    UpsCommand{"korvel.poweroption.disable", "Switch the module's power on/off option off",
               ModuleOption::kPower, Action::kOff},
};

// A command of the table by its name, in any case, whatever the module.
const UpsCommand* Named(std::string_view name) {
    // The sizes are compared first because strncasecmp looks only at the length it is given:
    // "beeper" would otherwise match "beeper.enable". `name` need not end in a null character.
    for (const UpsCommand& command : kCommands) {
        if (name.size() == std::string_view(command.name).size() &&
            ::strncasecmp(name.data(), command.name, name.size()) == 0) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<const UpsCommand*> UpsCommands::Of(const ModuleStatus& status) {
    std::vector<const UpsCommand*> commands;
    for (const UpsCommand& command : kCommands) {
        if (status.Has(command.option)) {
            commands.push_back(&command);
        }
    }
    return commands;
}

const UpsCommand* UpsCommands::Find(const ModuleStatus& status, std::string_view name) {
    // A command whose option the module lacks gives null, just like an unknown name.
    const UpsCommand* command = Named(name);
    return command != nullptr && status.Has(command->option) ? command : nullptr;
}

}  // namespace korvel::nut
