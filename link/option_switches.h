#pragma once

#include <optional>

namespace korvel {

// The module's three switchable options, numbered as the ignore message numbers them.
enum class ModuleOption { kPower = 0, kBuzzer = 1, kLan = 2 };

// Whoever switches the module's options, as the poll sees it: asked for a pending request
// after each pack's reads, told what each intact alarm word reports. Called on the monitor
// thread; an implementation keeps its state safe to share.
class OptionSwitches {
public:
    virtual ~OptionSwitches() = default;

    // The state asked for (true: on; for the buzzer, sounding), once per request.
    virtual std::optional<bool> TakeRequest(ModuleOption option) = 0;
    // The module reports the option on or off.
    virtual void Report(ModuleOption option, bool on) = 0;
};

}  // namespace korvel
