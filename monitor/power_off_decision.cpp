/*
 * Turns each cycle's readings into at most one power-off step. Apply first feeds the three policy
 * rules, then settles what is already in force (a decision, then a warning), and only with neither
 * to settle lets a new rule decide or a new warning go out. The state kept here between cycles is
 * the pending rule and the warned flag; the counting towards a policy is left to the rules
 * themselves.
 */
#include "monitor/power_off_decision.h"

#include <utility>

#include "monitor/power_cut.h"

namespace korvel {

std::string_view RuleName(PowerOffRule rule) {
    switch (rule) {
        case PowerOffRule::kModuleRequest:
            return "module-request";
        case PowerOffRule::kLowCapacity:
            return "low-capacity";
        case PowerOffRule::kRuntime:
            return "runtime";
        case PowerOffRule::kOnBattery:
            return "on-battery";
    }
    return "module-request";
}

PowerOffDecision::Step PowerOffDecision::Apply(Clock::time_point now, const BatterySnapshot& s,
                                               bool answered, bool moduleAsked) {
    // Every rule sees every cycle, so that each starts afresh once a decision is called off.
    const bool low = m_lowCapacity.Apply(s);
    const bool runtime = m_runtime.Apply(s, answered);
    const OnBatteryRule::Verdict onBattery = m_onBattery.Apply(now, s, answered);

    if (m_pending) {
        // Calling off takes an answered cycle that shows DC input, so a silent module leaves the
        // decision standing. A pending module request skips this block whatever the input does.
        if (*m_pending != PowerOffRule::kModuleRequest && answered && s.dcInput) {
            const PowerOffRule rule = *std::exchange(m_pending, std::nullopt);
            // The policy's reason is gone but the module has asked meanwhile, so its request takes
            // over the decision. The step is then kHolds and not kDecided, because a power-off was
            // already decided.
            if (moduleAsked) {
                m_pending = PowerOffRule::kModuleRequest;
            } else {
                return {Step::Kind::kCancelled, rule,
                        "DC input is back: the power-off (" + std::string(RuleName(rule)) +
                            ") is called off"};
            }
        }
        return {Step::Kind::kHolds, *m_pending, {}};
    }
    // The users were told of a power-off a minute away: its calling off is said too (and
    // logind's scheduled warning withdrawn), as a decision's is.
    if (m_warned && answered && s.dcInput) {
        m_warned = false;
        return {Step::Kind::kCancelled, PowerOffRule::kOnBattery,
                "DC input is back: the power-off warned of (" +
                    std::string(RuleName(PowerOffRule::kOnBattery)) + ") is called off"};
    }
    // When several rules fire in one cycle the order here picks the one named: with low capacity
    // and on-battery both due, the step says low-capacity.
    std::optional<PowerOffRule> fired;
    if (moduleAsked) {
        fired = PowerOffRule::kModuleRequest;
    } else if (low) {
        fired = PowerOffRule::kLowCapacity;
    } else if (runtime) {
        fired = PowerOffRule::kRuntime;
    } else if (onBattery == OnBatteryRule::Verdict::kFire) {
        fired = PowerOffRule::kOnBattery;
    }
    if (fired) {
        m_pending = fired;
        // From here the pending decision stands for the warning too. Left set, the flag would
        // bring a second calling-off in the cycle after the decision's own.
        m_warned = false;
        return {Step::Kind::kDecided, *fired, DecisionText(*fired, now, s)};
    }
    if (onBattery == OnBatteryRule::Verdict::kWarn) {
        m_warned = true;
        // The dereference relies on the on-battery rule having a running span whenever it warns;
        // the same holds for kFire in DecisionText.
        return {Step::Kind::kWarn, PowerOffRule::kOnBattery,
                "On battery for " + PowerCut::Duration(*m_onBattery.OnBatteryFor(now)) +
                    ": the computer powers off in a minute unless DC input returns"};
    }
    return {};
}

// Reads the thresholds and minutes as they stand at the call, so it belongs in the cycle in which
// the rule fired.
std::string PowerOffDecision::DecisionText(PowerOffRule rule, Clock::time_point now,
                                           const BatterySnapshot& s) const {
    switch (rule) {
        case PowerOffRule::kModuleRequest:
            return "The module asks for the power-off: the computer powers off";
        case PowerOffRule::kLowCapacity:
            return "Every pack under " + std::to_string(m_lowCapacity.Threshold()) +
                   "% without DC input for " + std::to_string(LowCapacityRule::kCycles) +
                   " cycles: the computer powers off";
        case PowerOffRule::kRuntime:
            return "The packs' run time is " + std::to_string(m_runtime.RunTime(s)) +
                   " min, under the runtime policy's " + std::to_string(m_runtime.Minutes()) +
                   " min, for " + std::to_string(RuntimeRule::kCycles) +
                   " cycles: the computer powers off";
        case PowerOffRule::kOnBattery:
            return "On battery for " + PowerCut::Duration(*m_onBattery.OnBatteryFor(now)) +
                   ", the on-battery policy's " + std::to_string(m_onBattery.Minutes()) +
                   " min: the computer powers off";
    }
    return {};
}

}  // namespace korvel
