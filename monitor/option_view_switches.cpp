/*
 * Translates between the page's option values and on/off requests, inverting the buzzer, whose box
 * means silenced.
 */
#include "monitor/option_view_switches.h"

namespace korvel {

std::optional<bool> OptionViewSwitches::TakeRequest(ModuleOption option) {
    if (!m_view.TakeChangeRequest(option)) {
        return std::nullopt;
    }
    const int value = m_view.OptionValue(option);
    if (option == ModuleOption::kBuzzer) {
        m_view.SetBuzzerBox(value);
        return value == 0;
    }
    // Only 1 counts as on; any other value is a request for off.
    return value == 1;
}

void OptionViewSwitches::Report(ModuleOption option, bool on) {
    const bool checked = option == ModuleOption::kBuzzer ? !on : on;
    m_view.ShowOptionState(option, checked ? 1 : 0);
}

}  // namespace korvel
