#pragma once

#include "link/option_switches.h"

namespace korvel {

// The SETTING page's option switches as the module's reports set them. Called on the
// front's own thread (a window front hands the monitor's reports over to it).
class OptionView {
public:
    // Toggle pictures for an option switched on and off.
    static constexpr int kPictureOn = 275;
    static constexpr int kPictureOff = 142;

    virtual ~OptionView() = default;

    // The module reports `option` on or off (for the buzzer, on is sounding): the toggle,
    // its picture and check box follow it.
    virtual void ShowOptionState(ModuleOption option, bool on) = 0;
};

}  // namespace korvel
