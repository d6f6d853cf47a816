#include "monitor/module_controls.h"

#include <utility>

#include "link/command_set.h"
#include "monitor/low_capacity_rule.h"

namespace korvel {

ModuleControls::ModuleControls(Parts parts) : m_parts(std::move(parts)) {}

void ModuleControls::RequestOption(ModuleOption option, bool on) {
    {
        std::lock_guard lock(m_mutex);
        m_requested[Index(option)] = on;
    }
    m_parts.ignoreWindows.Restart(option);
}

std::optional<bool> ModuleControls::OptionState(ModuleOption option) const {
    std::lock_guard lock(m_mutex);
    return m_reported[Index(option)];
}

std::string ModuleControls::SetThreshold(std::int32_t percent) {
    std::string refusal = CheckThreshold(percent);
    if (refusal.empty()) {
        m_parts.storeThreshold(percent);
    }
    return refusal;
}

std::string ModuleControls::CheckThreshold(std::int32_t percent) {
    if (percent < LowCapacityRule::kMinimumThreshold) {
        return "The threshold must be at least " +
               std::to_string(LowCapacityRule::kMinimumThreshold) +
               "%: a lower one would let the packs run flat";
    }
    if (percent > kMaximumThreshold) {
        return "The threshold is a capacity: at most 100%";
    }
    return {};
}

std::string ModuleControls::CheckPolicy(int minutes) {
    if (minutes < 0 || minutes > kMaximumPolicyMinutes) {
        return "A power-off policy is 0 (off) to " + std::to_string(kMaximumPolicyMinutes) +
               " minutes";
    }
    return {};
}

std::string ModuleControls::SetPolicy(PowerOffRule rule, int minutes) {
    std::string refusal = CheckPolicy(minutes);
    if (rule != PowerOffRule::kOnBattery && rule != PowerOffRule::kRuntime) {
        refusal = "Only the on-battery and runtime policies take minutes";
    }
    if (refusal.empty() && m_parts.storePolicy) {
        m_parts.storePolicy(rule, minutes);
    }
    return refusal;
}

ModuleControls::PortResult ModuleControls::OpenNow(SerialPort& port, int number) {
    port.Close();
    if (port.Open(number, kModuleSpeed) == 1 && port.IsOpen()) {
        return {.open = true, .error = {}};
    }
    return {.open = false, .error = port.LastOpenError()};
}

ModuleControls::PortResult ModuleControls::CloseNow(SerialPort& port) {
    if (port.IsOpen()) {
        port.Close();
    }
    return {.open = port.IsOpen(), .error = {}};
}

void ModuleControls::OpenPort(int number, std::function<void(const PortResult&)> done) {
    m_parts.runOnMonitor(
        [this, number, done = std::move(done)] { done(OpenNow(*m_parts.port, number)); });
}

void ModuleControls::ClosePort(std::function<void(const PortResult&)> done) {
    m_parts.runOnMonitor([this, done = std::move(done)] { done(CloseNow(*m_parts.port)); });
}

// A click on the page and a request from elsewhere for the same option before the same
// poll: the click goes out, being what the user at the machine sees; the other caller sees
// the module's state that follows.
std::optional<bool> ModuleControls::TakeRequest(ModuleOption option) {
    std::optional<bool> requested;
    {
        std::lock_guard lock(m_mutex);
        requested = std::exchange(m_requested[Index(option)], std::nullopt);
    }
    if (m_page != nullptr) {
        if (const auto clicked = m_page->TakeRequest(option)) {
            return clicked;
        }
    }
    return requested;
}

void ModuleControls::Report(ModuleOption option, bool on) {
    {
        std::lock_guard lock(m_mutex);
        m_reported[Index(option)] = on;
    }
    if (m_page != nullptr) {
        m_page->Report(option, on);
    }
    if (m_stateListener) {
        m_stateListener(option, on);
    }
}

}  // namespace korvel
