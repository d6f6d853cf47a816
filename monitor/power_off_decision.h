#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/battery_snapshot.h"
#include "monitor/low_capacity_rule.h"
#include "monitor/on_battery_rule.h"
#include "monitor/runtime_rule.h"
#include "platform/clock.h"

namespace korvel {

// What called for the power-off. The names reach the event hook (KORVEL_RULE) and the
// bus: never rename one.
enum class PowerOffRule { kModuleRequest, kLowCapacity, kRuntime, kOnBattery };

std::string_view RuleName(PowerOffRule rule);

// The power-off decision, its own step of the cycle after the display update: the
// module's request and the policies, one pure rule each. The first that fires decides; a
// decision holds (the power-off is asked for again every cycle until it is taken) until
// an answered cycle with DC input calls it off, as it calls off a warning of one. The
// module's request is never called off:
// the module cuts its output after asking, whatever the mains do.
class PowerOffDecision {
public:
    struct Step {
        enum class Kind {
            kNone,
            kWarn,       // the time policy's power-off comes in a minute
            kDecided,    // a rule fired this cycle
            kHolds,      // decided earlier and not called off
            kCancelled,  // DC input is back: the decision (or the warning) is called off
        };
        Kind kind = Kind::kNone;
        PowerOffRule rule = PowerOffRule::kModuleRequest;
        std::string text;  // the log's line for kWarn, kDecided and kCancelled
    };

    // Once per cycle; `moduleAsked` once the module's shutdown request has been answered.
    Step Apply(Clock::time_point now, const BatterySnapshot& s, bool answered, bool moduleAsked);
    std::optional<PowerOffRule> Pending() const { return m_pending; }
    // A power-off was warned of, and neither decided nor called off yet.
    bool Warned() const { return m_warned; }

    LowCapacityRule& LowCapacity() { return m_lowCapacity; }
    const LowCapacityRule& LowCapacity() const { return m_lowCapacity; }
    OnBatteryRule& OnBattery() { return m_onBattery; }
    const OnBatteryRule& OnBattery() const { return m_onBattery; }
    RuntimeRule& Runtime() { return m_runtime; }
    const RuntimeRule& Runtime() const { return m_runtime; }

private:
    std::string DecisionText(PowerOffRule rule, Clock::time_point now,
                             const BatterySnapshot& s) const;

    LowCapacityRule m_lowCapacity;
    OnBatteryRule m_onBattery;
    RuntimeRule m_runtime;
    std::optional<PowerOffRule> m_pending;
    bool m_warned = false;  // a power-off was warned of, and neither decided nor called off
};

}  // namespace korvel
