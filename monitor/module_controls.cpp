/*
 * Takes changes to the module from several threads and carries them to the monitor thread. An
 * option request waits in a slot under the mutex until the poll collects it with TakeRequest; the
 * module's later answers come in through Report, which settles the followed changes that
 * OptionOutcome reads. Thresholds and policies are checked, then stored at once through the
 * callbacks in Parts. Port work and pack restarts are queued with runOnMonitor instead.
 */
#include "monitor/module_controls.h"

#include <utility>

#include "link/command_set.h"
#include "monitor/low_capacity_rule.h"

namespace korvel {

ModuleControls::ModuleControls(Parts parts) : m_parts(std::move(parts)) {}

namespace {

std::string ChangeText(ModuleOption option, bool on) {
    switch (option) {
        case ModuleOption::kBuzzer:
            return on ? "Buzzer switched on" : "Buzzer switched off";
        case ModuleOption::kLan:
            return on ? "LAN option switched on" : "LAN option switched off";
        case ModuleOption::kPower:
            return on ? "Power on/off option switched on" : "Power on/off option switched off";
    }
    return {};
}

}  // namespace

void ModuleControls::Note(const std::string& text) const {
    if (m_parts.note) {
        m_parts.note(text);
    }
}

std::uint64_t ModuleControls::RequestOption(ModuleOption option, bool on, const std::string& by) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        m_requested[Index(option)] = on;
        ticket = ++m_lastTicket;
        // Dropping the oldest keeps the list at 256 entries; its ticket then gives nothing in
        // OptionOutcome, even if the change was still pending.
        if (m_changes.size() == kFollowed) {
            m_changes.erase(m_changes.begin());
        }
        m_changes.push_back(Change{.ticket = ticket, .option = option, .on = on});
    }
    m_parts.ignoreWindows.Restart(option);
    if (!by.empty()) {
        Note(ChangeText(option, on) + " by " + by);
    }
    return ticket;
}

std::optional<ModuleControls::Outcome> ModuleControls::OptionOutcome(std::uint64_t ticket) const {
    std::lock_guard lock(m_mutex);
    for (const Change& change : m_changes) {
        if (change.ticket == ticket) {
            return change.outcome;
        }
    }
    return std::nullopt;
}

std::optional<bool> ModuleControls::OptionState(ModuleOption option) const {
    std::lock_guard lock(m_mutex);
    return m_reported[Index(option)];
}

// 5 to 100 are taken; 4 or 101 comes back as a refusal with nothing stored or logged.
Failure ModuleControls::SetThreshold(std::int32_t percent, const std::string& by) {
    Failure refusal = CheckThreshold(percent);
    if (!refusal) {
        m_parts.storeThreshold(percent);
        if (!by.empty()) {
            Note("Low-capacity threshold set to " + std::to_string(percent) + "% by " + by);
        }
    }
    return refusal;
}

Failure ModuleControls::CheckThreshold(std::int32_t percent) {
    if (percent < LowCapacityRule::kMinimumThreshold) {
        return {.reason = "The threshold must be at least " +
                          std::to_string(LowCapacityRule::kMinimumThreshold) +
                          "%: a lower one would let the packs run flat"};
    }
    if (percent > kMaximumThreshold) {
        return {.reason = "The threshold is a capacity: at most 100%"};
    }
    return {};
}

Failure ModuleControls::CheckPolicy(int minutes) {
    if (minutes < 0 || minutes > kMaximumPolicyMinutes) {
        return {.reason = "A power-off policy is 0 (off) to " +
                          std::to_string(kMaximumPolicyMinutes) + " minutes"};
    }
    return {};
}

Failure ModuleControls::SetPolicy(PowerOffRule rule, int minutes) {
    Failure refusal = CheckPolicy(minutes);
    // Checked after the minutes, so a rule that takes none gets this reason even when the minutes
    // are out of range too.
    if (rule != PowerOffRule::kOnBattery && rule != PowerOffRule::kRuntime) {
        refusal.reason = "Only the on-battery and runtime policies take minutes";
    }
    if (!refusal && m_parts.storePolicy) {
        refusal = m_parts.storePolicy(rule, minutes);
    }
    return refusal;
}

Failure ModuleControls::NewPack(int pack, const std::string& by) {
    if (pack < 0 || pack > 1) {
        return Failure{.reason = "There are packs A and B only"};
    }
    if (!m_parts.startOverPack || !m_parts.runOnMonitor) {
        return Failure{.reason = "This monitor keeps no pack records"};
    }
    // The work holds its own copy of the callback, not `this`. The log line below is written right
    // away, before the record starts over.
    m_parts.runOnMonitor([start = m_parts.startOverPack, pack] { start(pack); });
    Note(std::string("Battery ") + (pack == 0 ? "A" : "B") + " is a new pack" +
         (by.empty() ? std::string() : ", said by " + by) + ": its charge is counted anew");
    return {};
}

// Whatever was open is closed first, so a failed open leaves the port closed and does not return
// to the earlier one.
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

// The queued work uses `this` and the port when it runs, so both must still exist at that cycle.
void ModuleControls::OpenPort(int number, std::function<void(const PortResult&)> done) {
    m_parts.runOnMonitor(
        [this, number, done = std::move(done)] { done(OpenNow(*m_parts.port, number)); });
}

void ModuleControls::ClosePort(std::function<void(const PortResult&)> done) {
    m_parts.runOnMonitor([this, done = std::move(done)] { done(CloseNow(*m_parts.port)); });
}

// Requests for the same option before the same poll, from the page or elsewhere: the last
// one goes out, once; the earlier ones' callers see the module's state that follows.
std::optional<bool> ModuleControls::TakeRequest(ModuleOption option) {
    std::lock_guard lock(m_mutex);
    // Emptying the slot as it is read makes the command go out once.
    const auto requested = std::exchange(m_requested[Index(option)], std::nullopt);
    if (requested) {
        for (Change& change : m_changes) {
            // Superseded changes are marked as sent too, so they settle by what the module
            // reports. With on and then off asked before one poll, only off goes out: a report of
            // off completes the second change and counts as a miss for the first.
            change.sent = change.sent || change.option == option;
        }
    }
    return requested;
}

void ModuleControls::Report(ModuleOption option, bool on) {
    {
        std::lock_guard lock(m_mutex);
        m_reported[Index(option)] = on;
        for (Change& change : m_changes) {
            // Reports made before the command went out say nothing about it, and a settled outcome
            // never changes.
            if (change.option != option || !change.sent || change.outcome != Outcome::kPending) {
                continue;
            }
            if (change.on == on) {
                change.outcome = Outcome::kDone;
            } else if (++change.misses >= kReportsToFail) {
                change.outcome = Outcome::kFailed;
            }
        }
    }
    // Called with the mutex released, since a listener that asks for OptionState would otherwise
    // lock it twice.
    if (m_stateListener) {
        m_stateListener(option, on);
    }
}

}  // namespace korvel
