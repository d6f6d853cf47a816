#pragma once

#include "link/option_switches.h"

namespace korvel {

// The SETTING page's option switches (the page implements this). Calls come from the
// monitor thread; an implementation keeps its flags safe to share.
class OptionView {
public:
    // Toggle pictures for an option switched on and off.
    static constexpr int kPictureOn = 275;
    static constexpr int kPictureOff = 142;

    virtual ~OptionView() = default;

    // The user asked for the option to be switched (buzzerchange, lanchange, powerchange):
    // true once per request, cleared in the same atomic step, so that a click landing
    // while the command is on the line stays pending for the next poll.
    virtual bool TakeChangeRequest(ModuleOption option) = 0;
    // The page's value: m_check for the buzzer (non-zero = buzzer silenced), m_checkLan,
    // m_power.
    virtual int OptionValue(ModuleOption option) const = 0;
    // Before a buzzer command goes out, the hidden check box 1160 takes m_check.
    virtual void SetBuzzerBox(int check) = 0;
    // Mirrors the module: `value` becomes m_check, m_checkLan or m_power, the option's
    // picture state and check box follow it, and its toggle shows kPictureOn for 1 and
    // kPictureOff for 0.
    virtual void ShowOptionState(ModuleOption option, int value) = 0;
};

}  // namespace korvel
