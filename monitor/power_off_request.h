#pragma once

#include <chrono>
#include <string>

#include "monitor/log_event.h"
#include "monitor/monitor_view.h"
#include "monitor/power_off_decision.h"
#include "monitor/sys_log.h"
#include "platform/clock.h"
#include "platform/power_off.h"

namespace korvel {

// Asks the platform for a decided power-off and says what came of it: the way that took
// it, or why every way refused. A refusal is asked again every cycle while the decision
// holds; the log says so when the reasons change, and once a minute.
class PowerOffRequest {
public:
    // A refusal said again although nothing changed, at most this often.
    static constexpr std::chrono::seconds kRefusalRepeat{60};

    struct Parts {
        PowerOff& powerOff;
        CSysLog& log;
        MonitorView& view;
        Clock& clock;
    };

    explicit PowerOffRequest(Parts parts) : m_parts(parts) {}

    // True when the power-off was taken.
    bool Ask(PowerOffRule rule, const EventReadings& readings);
    // The decision went, or the monitor watches again after a power-off that did not
    // come: the next refusal is said at once.
    void Forget() { m_lastRefusal.clear(); }

private:
    void SayRefusal(PowerOffRule rule, const PowerOffAnswer& answer, const EventReadings& readings);

    Parts m_parts;
    std::string m_lastRefusal;
    Clock::time_point m_lastRefusalAt{};
};

}  // namespace korvel
