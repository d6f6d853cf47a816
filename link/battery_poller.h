#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "link/battery_registers.h"
#include "link/battery_snapshot.h"
#include "link/mcu_link.h"
#include "link/option_switches.h"
#include "platform/clock.h"

namespace korvel {

// The per-pack poll, the alive detection and the decoding of one pack's registers into
// the snapshot, with the option mirror and the module's shutdown handshake. The
// controller owns one and calls it on the monitor thread, the only one on the line:
// PollBattery(0), PollBattery(1), then DecodeBattery for each pack that is alive.
class BatteryPoller {
public:
    static constexpr auto kReplyDelay = std::chrono::milliseconds(100);
    static constexpr int kMaxMisses = 3;  // the fourth miss in a row ends "alive"

    // kReadOnly reads and decodes only: it never acknowledges the module's shutdown
    // request (that answer belongs to the monitor that will power the host off) and never
    // sends an option command.
    enum class Mode { kMonitor, kReadOnly };

    // `options` may be null when nothing switches the options; `comok` gates the option
    // commands; `shutdownFlag` is set when the module's shutdown request has been answered
    // and withdrawn.
    BatteryPoller(CMcuLink& link, Clock& clock, BatterySnapshot& snapshot, OptionSwitches* options,
                  const std::atomic<bool>& comok, std::atomic<bool>& shutdownFlag,
                  Mode mode = Mode::kMonitor);

    void PollBattery(int index);
    void UpdateAlive(std::uint8_t select, bool ok);
    void DecodeBattery(int index);
    // The ignore message (1029): while set, the module's state of that option is not
    // reported (the user's click on it is still within its window).
    void OnIgnoreMessage(ModuleOption option, bool ignore);

    bool Alive(int index) const { return m_alive[index]; }
    std::uint8_t MissCount(int index) const { return m_missCount[index]; }
    // Replies that carried no value a pack can report, since the start.
    std::uint64_t Implausible() const { return m_implausible; }
    const BatteryRegisters& Registers(int index) const { return m_registers[index]; }
    std::int32_t DcOffCount() const { return m_dcOffCount; }
    bool ShutdownRequestAnswered() const { return m_shutdownAnswered; }
    // Whether any request of the last PollBattery(index) got a valid reply.
    bool Answered(int index) const;
    // Whether the pack's last poll was decoded with its alarm word (so DC input is the
    // module's word), and whether it told the pack's presence: the alarm word, and for a
    // pack the word has, the chemistry read before its values.
    bool AlarmDecoded(int index) const { return m_alarmDecoded[index]; }
    bool PresenceTold(int index) const { return m_presenceTold[index]; }
    bool Ignored(ModuleOption option) const;

private:
    void Exchange(std::uint8_t code);
    void SendOptionCommands();
    void MirrorOptions(std::uint16_t alarm);
    void DecodeFlags(int index);
    void ShutdownHandshake(int index);

    CMcuLink& m_link;
    Clock& m_clock;
    BatterySnapshot& m_snapshot;
    OptionSwitches* m_options;
    const std::atomic<bool>& m_comok;
    std::atomic<bool>& m_shutdownFlag;
    Mode m_mode;

    std::uint8_t m_select = 0;
    std::array<BatteryRegisters, BatterySnapshot::kPacks> m_registers{};
    std::array<bool, BatterySnapshot::kPacks> m_alive{};
    std::array<std::uint8_t, BatterySnapshot::kPacks> m_missCount{};
    std::uint64_t m_implausible = 0;
    std::array<bool, BatterySnapshot::kPacks> m_presenceTold{};
    std::array<bool, BatterySnapshot::kPacks> m_alarmDecoded{};
    std::int32_t m_dcOffCount = 0;
    bool m_shutdownAnswered = false;
    // Poll numbers: each PollBattery counts one; a pack's alarm word is as new as the poll
    // that read it, and an acknowledgement is answered only by a word read after it.
    std::uint32_t m_pollNumber = 0;
    std::array<std::uint32_t, BatterySnapshot::kPacks> m_alarmReadAt{};
    std::uint32_t m_ackSentAt = 0;
    // Written by the user-interface thread, read by the monitor thread.
    std::array<std::atomic<bool>, 3> m_ignore{};
};

}  // namespace korvel
