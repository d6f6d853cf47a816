#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/lan_config_exchange.h"
#include "link/option_switches.h"
#include "platform/expected.h"

namespace korvel {

// The changes a page asks of the monitor that owns the module. Each answers later, on the
// page's own thread: with no failure when the change was made, else why not in the user's
// words.
class ModuleSteering {
public:
    using Done = std::function<void(const Failure& failure)>;
    using SettingsDone = std::function<void(const Expected<LanConfig>& settings)>;

    virtual ~ModuleSteering() = default;

    // For the buzzer, on is sounding.
    virtual void SetOption(ModuleOption option, bool on, Done done) = 0;
    virtual void SetThreshold(std::int32_t percent, Done done) = 0;
    virtual void OpenPort(int number, Done done) = 0;
    virtual void ClosePort(Done done) = 0;
    // The read the sheet makes by itself: it never asks the user for a password.
    virtual void ReadNetworkSettings(SettingsDone done) = 0;
    virtual void SaveNetworkSettings(const LanConfig& config, Done done) = 0;
    virtual void LoadNetworkDefaults(SettingsDone done) = 0;
    // Whether the module answers the monitor now: nothing can be sent to it else.
    virtual bool ModuleAnswering() const = 0;
};

}  // namespace korvel
