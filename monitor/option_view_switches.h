#pragma once

#include "link/option_switches.h"
#include "monitor/option_view.h"

namespace korvel {

// The SETTING page's switches as the poll asks for them: a request is the page's value
// (for the buzzer, m_check, which means "silenced", shown in the hidden box 1160 before
// the command goes out), and a report becomes the page's value the same way round.
class OptionViewSwitches final : public OptionSwitches {
public:
    explicit OptionViewSwitches(OptionView& view) : m_view(view) {}

    std::optional<bool> TakeRequest(ModuleOption option) override;
    void Report(ModuleOption option, bool on) override;

private:
    OptionView& m_view;
};

}  // namespace korvel
