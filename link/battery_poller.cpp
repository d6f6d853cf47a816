#include "link/battery_poller.h"

#include <algorithm>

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

constexpr int Offset(int reg) {
    return kPollCommands[reg].offset;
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
    m_link.Flush();

    m_select = index == 0 ? command::kSelectA : command::kSelectB;
    Exchange(m_select);

    for (std::size_t i = 0; i < kPollCommands.size(); ++i) {
        const RegisterCommand& c = kPollCommands[i];
        Exchange(c.code);
        r.ok[i] = m_link.Receive(&r.bytes[c.offset], c.width, c.code);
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

    if (r.bytes[0] == 'L') {
        v.chemistry = "LION";
    } else if (r.bytes[0] == 0) {
        v.chemistry = "None";
    }
    if (r.ok[reg::kCapacity]) {
        v.capacity = Word(r, Offset(reg::kCapacity));
    }
    if (r.ok[reg::kVoltage]) {
        v.voltage = Word(r, Offset(reg::kVoltage));
    }
    if (r.ok[reg::kTemperature]) {
        // Tenths of a kelvin; the module's scale puts 0 degrees Celsius at 273.0 K.
        const auto raw = static_cast<std::int16_t>(Word(r, Offset(reg::kTemperature)));
        if (raw != 0) {
            v.temperature = static_cast<float>(raw) * 0.1f - 273.0f;
        }
    }
    if (r.ok[reg::kCurrent]) {
        v.current = static_cast<float>(static_cast<std::int16_t>(Word(r, Offset(reg::kCurrent))));
    }
    if (r.ok[reg::kRunTime]) {
        v.remainingTime = Word(r, Offset(reg::kRunTime));
    }
    if (r.ok[reg::kAlarm]) {
        v.alarm = Word(r, Offset(reg::kAlarm));
    }
    if (r.ok[reg::kStatus]) {
        v.status = Word(r, Offset(reg::kStatus));
    }
    if (r.ok[reg::kFirmware]) {
        v.firmwareVersion = r.bytes[Offset(reg::kFirmware)];
    }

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
        s.full[index] = Bit(v.status, status_bit::kFull + index);
        s.over60[index] = Bit(v.status, status_bit::kOver60 + index);
        s.over45[index] = Bit(v.status, status_bit::kOver45 + index);
        s.voltageLow[index] = Bit(v.status, status_bit::kVoltageLow + index);
        s.voltageHigh[index] = Bit(v.status, status_bit::kVoltageHigh + index);
        s.charging[index] = Bit(v.status, status_bit::kCharging + index);
    }
    if (r.ok[reg::kAlarm]) {
        s.present[index] = Bit(v.alarm, index == 0 ? alarm_bit::kPresentA : alarm_bit::kPresentB);
        if (Bit(v.alarm, alarm_bit::kClass1 + index)) {
            s.voltageClass[index] = 1;
        } else if (Bit(v.alarm, alarm_bit::kClass2 + index)) {
            s.voltageClass[index] = 2;
        } else if (Bit(v.alarm, alarm_bit::kClass0 + index)) {
            s.voltageClass[index] = 0;
        } else {
            s.voltageClass[index] = -1;
        }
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
