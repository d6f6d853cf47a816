#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/option_switches.h"
#include "link/port_error.h"
#include "link/serial_port.h"
#include "monitor/option_ignore_windows.h"
#include "monitor/power_off_decision.h"
#include "platform/failure.h"

namespace korvel {

// Every change made to the module from outside the monitor goes through here, whoever asks
// (the SETTING page, the system bus, the network server): an option switched by the same
// command at the next poll, with the same 5 s in which the module's own report of it is
// not taken back, the last request before the poll winning; the shutdown threshold and the
// power-off policies checked and stored the same way; the port opened and closed on the
// monitor thread at its next cycle's start.
class ModuleControls final : public OptionSwitches {
public:
    static constexpr std::int32_t kMaximumThreshold = 100;
    // The power-off policies' longest time: a day.
    static constexpr int kMaximumPolicyMinutes = 24 * 60;

    // An option change followed to its end: the module reports the state asked for, or
    // kReportsToFail reports after the command went out say otherwise (each pack's alarm
    // word is a report: three cycles with both packs, six with one).
    enum class Outcome { kPending, kDone, kFailed };
    static constexpr int kReportsToFail = 6;
    // How many changes are followed; an older one is forgotten.
    static constexpr std::size_t kFollowed = 256;

    struct PortResult {
        bool open = false;
        PortError error;
    };

    struct Parts {
        OptionIgnoreWindows& ignoreWindows;
        // Stores the threshold and gives it to the low-capacity rule; called once checked.
        std::function<void(std::int32_t)> storeThreshold;
        // Stores a power-off policy's minutes and gives them to its rule, once checked; or
        // says why the policy cannot be changed here (the administrator set it).
        std::function<Failure(PowerOffRule, int)> storePolicy;
        // Runs work on the monitor thread at its next cycle's start.
        std::function<void(std::function<void()>)> runOnMonitor;
        SerialPort* port = nullptr;
        // Says a change and who asked for it in the log.
        std::function<void(const std::string&)> note;
        // Starts a pack's record anew (a new pack in its place), on the monitor thread.
        std::function<void(int)> startOverPack;
    };

    explicit ModuleControls(Parts parts);

    // Any thread. Asks for `option` on or off (for the buzzer, on is sounding); `by` names
    // who asked, for the log ("admin from 192.0.2.7"), empty for the page at the machine.
    // The change's ticket, for OptionOutcome.
    std::uint64_t RequestOption(ModuleOption option, bool on, const std::string& by = {});
    // Any thread. Where the change `ticket` stands; nothing for one not (or no longer)
    // followed.
    std::optional<Outcome> OptionOutcome(std::uint64_t ticket) const;
    // What the module last reported of `option`; nothing before its first report.
    std::optional<bool> OptionState(ModuleOption option) const;
    // Why `percent` cannot be the threshold; none when it can.
    static Failure CheckThreshold(std::int32_t percent);
    // Any thread. Why not, when the threshold was not taken.
    Failure SetThreshold(std::int32_t percent, const std::string& by = {});
    // Why `minutes` cannot be a power-off policy's (the time on battery, the run time);
    // none when it can. 0 switches the policy off.
    static Failure CheckPolicy(int minutes);
    // Any thread: the on-battery or run-time policy; why not, when it was not taken.
    Failure SetPolicy(PowerOffRule rule, int minutes);
    // Any thread: pack `pack` (0 A, 1 B) is a new one; its record starts anew at the
    // monitor's next cycle. Why not, when this monitor keeps no records.
    Failure NewPack(int pack, const std::string& by = {});
    // Any thread. `done` hears the result on the monitor thread.
    void OpenPort(int number, std::function<void(const PortResult&)> done);
    void ClosePort(std::function<void(const PortResult&)> done);
    // The port work itself, on the monitor thread (the SETTING page's buttons run it there).
    static PortResult OpenNow(SerialPort& port, int number);
    static PortResult CloseNow(SerialPort& port);

    // The poll's side, on the monitor thread.
    std::optional<bool> TakeRequest(ModuleOption option) override;
    void Report(ModuleOption option, bool on) override;

    // Hears each report of an option's state as the poll makes it (monitor thread). Set
    // before the monitor starts.
    void SetStateListener(std::function<void(ModuleOption, bool)> listener) {
        m_stateListener = std::move(listener);
    }

private:
    struct Change {
        std::uint64_t ticket;
        ModuleOption option;
        bool on;
        bool sent = false;
        int misses = 0;
        Outcome outcome = Outcome::kPending;
    };

    static std::size_t Index(ModuleOption option) { return static_cast<std::size_t>(option); }
    void Note(const std::string& text) const;

    Parts m_parts;
    mutable std::mutex m_mutex;
    std::array<std::optional<bool>, 3> m_requested;
    std::array<std::optional<bool>, 3> m_reported;
    std::vector<Change> m_changes;  // oldest first
    std::uint64_t m_lastTicket = 0;
    std::function<void(ModuleOption, bool)> m_stateListener;
};

}  // namespace korvel
