#include "link/battery_poller.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "link/command_set.h"
#include "platform/debug_trace.h"

namespace korvel {
namespace {

constexpr bool Bit(std::uint16_t word, int bit) {
    return ((word >> bit) & 1U) != 0;
}

constexpr std::uint16_t Word(const BatteryRegisters& r, int offset) {
    return static_cast<std::uint16_t>(r.bytes[offset] << 8 | r.bytes[offset + 1]);
}

// The reply of `c` as a number: a byte, or a word, signed where the table says.
float Number(const BatteryRegisters& r, const RegisterCommand& c) {
    if (c.width == 1) {
        return static_cast<float>(r.bytes[c.offset]);
    }
    const std::uint16_t word = Word(r, c.offset);
    return c.isSigned ? static_cast<float>(static_cast<std::int16_t>(word))
                      : static_cast<float>(word);
}

// Stores one register's reply in its field of `v`, converted as the table says.
void DecodeRegister(const BatteryRegisters& r, const RegisterCommand& c, BatteryValues& v) {
    switch (c.scale) {
        case Scale::kChemistry:
            if (r.bytes[c.offset] == 'L') {
                v.*std::get<std::string BatteryValues::*>(c.field) = "LION";
            } else if (r.bytes[c.offset] == 0) {
                v.*std::get<std::string BatteryValues::*>(c.field) = "None";
            }
            return;
        case Scale::kDeciKelvin:
            if (const float raw = Number(r, c); raw != 0.0f) {
                v.*std::get<float BatteryValues::*>(c.field) = raw * 0.1f - 273.0f;
            }
            return;
        case Scale::kAsIs:
            std::visit(
                [&](auto field) {
                    using Field = std::remove_reference_t<decltype(v.*field)>;
                    if constexpr (std::is_arithmetic_v<Field>) {
                        v.*field = static_cast<Field>(Number(r, c));
                    }
                },
                c.field);
            return;
    }
}

// Whether the reply of `c` (stored in `r`) is a value a pack can report.
bool Plausible(const BatteryRegisters& r, const RegisterCommand& c) {
    if (c.least == c.most) {
        return true;
    }
    const float raw = Number(r, c);
    if (c.scale == Scale::kDeciKelvin && raw == 0.0f) {
        return true;  // no reading: the decode leaves the value
    }
    const float value = c.scale == Scale::kDeciKelvin ? raw * 0.1f - 273.0f : raw;
    return value >= c.least && value <= c.most;
}

}  // namespace

BatteryPoller::BatteryPoller(CMcuLink& link, Clock& clock, BatterySnapshot& snapshot,
                             OptionSwitches* options, const std::atomic<bool>& comok,
                             std::atomic<bool>& shutdownFlag, Mode mode)
    : m_link(link),
      m_clock(clock),
      m_snapshot(snapshot),
      m_options(options),
      m_comok(comok),
      m_shutdownFlag(shutdownFlag),
      m_mode(mode) {}

void BatteryPoller::Exchange(std::uint8_t code) {
    m_link.Send(&code, 1);
    m_clock.SleepFor(kReplyDelay);
}

void BatteryPoller::PollBattery(int index) {
    BatteryRegisters& r = m_registers[index];
    ++m_pollNumber;
    m_presenceTold[index] = false;
    m_alarmDecoded[index] = false;
    m_link.Flush();

    m_select = index == 0 ? command::kSelectA : command::kSelectB;
    Exchange(m_select);

    for (std::size_t i = 0; i < kPollCommands.size(); ++i) {
        const RegisterCommand& c = kPollCommands[i];
        Exchange(c.code);
        const BatteryRegisters before = r;
        r.ok[i] = m_link.Receive(&r.bytes[c.offset], c.width, c.code);
        if (r.ok[i] && !Plausible(r, c)) {
            ++m_implausible;
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c.code);
            DebugTrace::Emit("pack " + std::string(index == 0 ? "A" : "B") + " register " + code +
                             ": raw " + std::to_string(static_cast<long>(Number(r, c))) +
                             " is no value a pack reports; the last good one stays (" +
                             std::to_string(m_implausible) + " so far)");
            r.bytes = before.bytes;
            r.ok[i] = false;
        }
        if (static_cast<int>(i) == reg::kChemistry) {
            UpdateAlive(m_select, r.ok[i]);
        }
    }
    if (r.ok[reg::kAlarm]) {
        m_alarmReadAt[index] = m_pollNumber;
    }
    SendOptionCommands();
}

bool BatteryPoller::Answered(int index) const {
    const auto& ok = m_registers[index].ok;
    return std::find(ok.begin(), ok.end(), true) != ok.end();
}

void BatteryPoller::SendOptionCommands() {
    if (m_mode == Mode::kReadOnly || !m_comok.load() || m_options == nullptr) {
        return;
    }
    if (const auto on = m_options->TakeRequest(ModuleOption::kBuzzer)) {
        Exchange(*on ? command::kBuzzerOn : command::kBuzzerOff);
    }
    if (const auto on = m_options->TakeRequest(ModuleOption::kLan)) {
        Exchange(*on ? command::kLanOn : command::kLanOff);
    }
    if (const auto on = m_options->TakeRequest(ModuleOption::kPower)) {
        Exchange(*on ? command::kPowerOptionOn : command::kPowerOptionOff);
    }
}

void BatteryPoller::UpdateAlive(std::uint8_t select, bool ok) {
    const int index = select == command::kSelectA ? 0 : 1;
    if (ok) {
        if (!m_alive[index]) {
            m_alive[index] = true;
            if (index == 0) {
                DebugTrace::Emit("battery alive");
            }
        }
        m_missCount[index] = 0;
        return;
    }
    if (!m_alive[index]) {
        return;
    }
    ++m_missCount[index];
    if (m_missCount[index] > kMaxMisses) {
        m_alive[index] = false;
        if (index == 0) {
            DebugTrace::Emit("battery not alive");
        }
    }
}

void BatteryPoller::DecodeBattery(int index) {
    const BatteryRegisters& r = m_registers[index];
    BatteryValues& v = m_snapshot.values[index];

    for (std::size_t i = 0; i < kPollCommands.size(); ++i) {
        // The chemistry byte keeps its last good value, so it is read even after a miss.
        if (r.ok[i] || kPollCommands[i].scale == Scale::kChemistry) {
            DecodeRegister(r, kPollCommands[i], v);
        }
    }

    m_alarmDecoded[index] = r.ok[reg::kAlarm];
    if (r.ok[reg::kAlarm]) {
        // One count for both packs: two decodes in a row without DC input switch it off.
        if (Bit(v.alarm, alarm_bit::kDcInput)) {
            m_snapshot.dcInput = true;
            m_dcOffCount = 0;
        } else if (++m_dcOffCount > 1) {
            m_snapshot.dcInput = false;
            m_dcOffCount = 0;
        }
        MirrorOptions(v.alarm);
    }
    DecodeFlags(index);
    ShutdownHandshake(index);
    if (!m_snapshot.present[index]) {
        m_snapshot.capacityLow[index] = false;
    }
}

void BatteryPoller::MirrorOptions(std::uint16_t alarm) {
    if (m_options == nullptr) {
        return;
    }
    if (!Ignored(ModuleOption::kBuzzer)) {
        m_options->Report(ModuleOption::kBuzzer, Bit(alarm, alarm_bit::kBuzzer));
    }
    if (!Ignored(ModuleOption::kLan)) {
        m_options->Report(ModuleOption::kLan, Bit(alarm, alarm_bit::kLan));
    }
    if (!Ignored(ModuleOption::kPower)) {
        m_options->Report(ModuleOption::kPower, Bit(alarm, alarm_bit::kPowerOption));
    }
}

void BatteryPoller::DecodeFlags(int index) {
    const BatteryRegisters& r = m_registers[index];
    const BatteryValues& v = m_snapshot.values[index];
    BatterySnapshot& s = m_snapshot;
    if (r.ok[reg::kCapacity]) {
        s.capacityLow[index] = v.capacity < 10;
    }
    if (r.ok[reg::kStatus]) {
        for (const PackFlagBit& f : kStatusFlags) {
            (s.*f.flag)[index] = Bit(v.status, f.bit + index);
        }
    }
    if (r.ok[reg::kAlarm]) {
        // The alarm word is read after the values; a pack counts as present only when the
        // chemistry read before them found it too, so a pack put in mid-poll is taken at
        // the next poll, not with the zeros it answered while it was out.
        // Without the chemistry reply a pack the word has is neither here nor gone for sure:
        // it keeps what it was, and the poll tells nothing of it.
        const bool inWord = Bit(v.alarm, kPresentBits[index]);
        const bool chemistryOk = r.ok[reg::kChemistry];
        const bool seenFirst =
            chemistryOk ? r.bytes[kPollCommands[reg::kChemistry].offset] != 0 : s.present[index];
        s.present[index] = inWord && seenFirst;
        m_presenceTold[index] = !inWord || chemistryOk;
        const auto set =
            std::find_if(kVoltageClassBits.begin(), kVoltageClassBits.end(),
                         [&](const VoltageClassBit& c) { return Bit(v.alarm, c.bit + index); });
        s.voltageClass[index] = set != kVoltageClassBits.end() ? set->voltageClass : -1;
    }
}

void BatteryPoller::ShutdownHandshake(int index) {
    if (m_mode == Mode::kReadOnly) {
        return;
    }
    const BatteryRegisters& r = m_registers[index];
    const std::uint16_t alarm = m_snapshot.values[index].alarm;
    // A lost acknowledgement would leave the module waiting for it and the host waiting for
    // the module: while a word read after the last answer still asks, answer again.
    if (r.ok[reg::kAlarm] && Bit(alarm, alarm_bit::kShutdownRequest) &&
        (!m_shutdownAnswered || m_alarmReadAt[index] > m_ackSentAt)) {
        const std::uint8_t ack = command::kShutdownAck;
        m_link.Send(&ack, 1);
        m_shutdownAnswered = true;
        m_ackSentAt = m_pollNumber;
    }
    // The module withdraws its request once it has seen the answer; only then is it time
    // to go. The stored word counts even when this poll's alarm reply failed.
    if (m_shutdownAnswered && !Bit(alarm, alarm_bit::kShutdownRequest)) {
        m_shutdownFlag.store(true);
    }
}

void BatteryPoller::OnIgnoreMessage(ModuleOption option, bool ignore) {
    m_ignore[static_cast<std::size_t>(option)].store(ignore);
}

bool BatteryPoller::Ignored(ModuleOption option) const {
    return m_ignore[static_cast<std::size_t>(option)].load();
}

}  // namespace korvel
