/*
 * Answers request payloads from the state of two simulated packs and a network configuration.
 * Handle counts the request, serves the battery and switch commands itself and passes the
 * remaining codes to HandleLan. Battery answers refer to the pack chosen by an earlier select
 * command and are computed on demand from charge, load and pinned values. AdvanceTo is what moves
 * the charge with time, so charge stands still between its calls. A shutdown acknowledgement also
 * takes its time from the latest AdvanceTo, so the state should be advanced before a request is
 * handled. Nothing here locks; the caller has to serialize access.
 */
#include "sim/sim_module.h"

#include <algorithm>
#include <cmath>

#include "link/command_set.h"

namespace korvel::sim {
namespace {

// Whole-pack voltages in millivolts.
struct ClassLimits {
    int lower;
    int upper;
};

// Indexed by SimPack::voltageClass, so the order of the rows matters.
constexpr std::array<ClassLimits, 3> kClassLimits{{
    {.lower = 6000, .upper = 8400},
    {.lower = 9000, .upper = 12600},
    {.lower = 12000, .upper = 16800},
}};

std::vector<std::uint8_t> Reply(std::uint8_t code, std::initializer_list<std::uint8_t> data) {
    std::vector<std::uint8_t> reply;
    reply.reserve(1 + data.size());
    reply.push_back(code);
    for (std::uint8_t byte : data) {
        reply.push_back(byte);
    }
    return reply;
}

// High byte first, the opposite of ReplyIp. Signed readings arrive here already cast, so a current
// of -1500 mA travels as 0xFA24 in two's complement.
std::vector<std::uint8_t> Reply16(std::uint8_t code, std::uint16_t value) {
    return Reply(code, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// IPv4 on the wire: last octet first.
std::vector<std::uint8_t> ReplyIp(std::uint8_t code, std::uint32_t ip) {
    return Reply(code, {static_cast<std::uint8_t>(ip), static_cast<std::uint8_t>(ip >> 8),
                        static_cast<std::uint8_t>(ip >> 16), static_cast<std::uint8_t>(ip >> 24)});
}

// Inverse of ReplyIp: the bytes 10, 1, 168, 192 give 0xC0A8010A. It reads four bytes unchecked, so
// the caller must have tested the length.
std::uint32_t WireIp(std::span<const std::uint8_t> data) {
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

}  // namespace

SimModule::SimModule() : lan(DefaultLan()) {}

// Both fades are linear shares of the design charge and add up: 2600 mAh after 100 cycles and 365
// days is 2600 * (1 - 0.02 - 0.03) = 2470 mAh. The floor keeps a worn-out cell from going
// negative, but it can be zero, so check before dividing by it.
double SimCell::FullMah() const {
    return std::max(0.0, designMah * (1.0 - fadePerCycle * cycles - fadePerYear * ageDays / 365.0));
}

// Draws from the mutable generator, so even const readings advance it and the order of reads
// affects later values. A zero spread returns before the draw and leaves the sequence untouched.
double SimModule::Noise(double spread) const {
    if (spread <= 0) {
        return 0;
    }
    return std::uniform_real_distribution<double>(-spread, spread)(m_noise);
}

// Positive while charging, negative while draining, in mA. Past the DC input and empty-pack checks
// it dereferences loadW, so callers test loadW first.
double SimModule::CellCurrent(int pack) const {
    const SimPack& p = packs[pack];
    if (!p.present) {
        return 0;
    }
    if (dcInput) {
        return p.capacity < 100.0 ? chargeMa : 0.0;
    }
    // Besides giving an empty pack no current, this guarantees that the count below includes at
    // least this pack, so the division by it is sound.
    if (p.capacity <= 0.0) {
        return 0;
    }
    // The packs with charge left share the load, each by its own voltage.
    int sharing = 0;
    for (const SimPack& other : packs) {
        sharing += other.present && other.capacity > 0.0 ? 1 : 0;
    }
    // voltageClass may hold other values than 0 to 2; the clamp keeps the table index in range.
    const ClassLimits limits = kClassLimits[std::clamp(p.voltageClass, 0, 2)];
    // Volts without sag, from the same charge curve as VoltageOf. Two full class 1 packs sharing
    // 20 W stand at 12.6 V, so each carries -20 / 2 / 12.6 * 1000, about -794 mA.
    const double openVolts =
        (limits.lower + (limits.upper - limits.lower) * (0.05 + 0.95 * p.capacity / 100.0)) /
        1000.0;
    return -*loadW / sharing / openVolts * 1000.0;
}

SimLanConfig SimModule::DefaultLan() {
    return SimLanConfig{};
}

// Absence wins over a pinned value, and a pinned value wins over the model. CurrentOf and
// RunTimeOf keep the same order.
int SimModule::VoltageOf(int pack) const {
    const SimPack& p = packs[pack];
    if (!p.present) {
        return 0;
    }
    if (p.voltage) {
        return *p.voltage;
    }
    const ClassLimits limits = kClassLimits[std::clamp(p.voltageClass, 0, 2)];
    // Above the lower limit while there is charge left, at the upper limit when full.
    const double span = limits.upper - limits.lower;
    // The 5 % offset lifts an empty pack off the limit: class 1 gives 9180 mV at 0 %, 10890 mV at
    // 50 % and 12600 mV at 100 %.
    double millivolts = limits.lower + span * (0.05 + 0.95 * p.capacity / 100.0);
    if (loadW) {
        // mA times milliohms over 1000 is mV. The current's sign makes a load sag the voltage and
        // charging raise it: -794 mA through 80 milliohms takes off about 64 mV.
        millivolts += CellCurrent(pack) * p.cell.resistanceMohm / 1000.0 + Noise(noiseMv);
    }
    return static_cast<int>(std::lround(millivolts));
}

int SimModule::CurrentOf(int pack) const {
    const SimPack& p = packs[pack];
    if (!p.present) {
        return 0;
    }
    if (p.current) {
        return *p.current;
    }
    if (loadW) {
        return static_cast<int>(std::lround(CellCurrent(pack) + Noise(noiseMa)));
    }
    // Without a load the current is a fixed figure that shows direction; it does not follow
    // drainRate or chargeRate in size.
    if (!dcInput) {
        return p.capacity > 0.0 ? -1500 : 0;
    }
    return p.capacity < 100.0 && chargeRate > 0.0 ? 800 : 0;
}

int SimModule::RunTimeOf(int pack) const {
    const SimPack& p = packs[pack];
    if (!p.present) {
        return 0;
    }
    if (p.runTime) {
        return *p.runTime;
    }
    if (loadW) {
        // Uses the current without noise, so the estimate does not jitter with the current
        // reading.
        const double current = CellCurrent(pack);
        if (current >= 0) {
            return 0;
        }
        // Remaining mAh over mA, in minutes: 50 % of 2600 mAh at -1300 mA is one hour, so 60, then
        // scaled by the optimism factor. A fully faded cell gives 0.
        const double minutes =
            p.capacity / 100.0 * p.cell.FullMah() / -current * 60.0 * p.cell.runTimeOptimism;
        // The register is 16 bits wide; a very small load would otherwise exceed it. The fraction
        // of a minute is dropped.
        return static_cast<int>(std::min(65535.0, minutes));
    }
    // Also keeps a zero drainRate out of the division below.
    if (dcInput || drainRate <= 0.0) {
        return 0;
    }
    return static_cast<int>(p.capacity / drainRate);
}

std::uint16_t SimModule::TemperatureRaw(int pack) const {
    const SimPack& p = packs[pack];
    if (!p.present) {
        return 0;
    }
    // Tenths of a kelvin with an offset of 273: 25.0 degrees becomes 2980. An absent pack reports
    // 0 instead.
    return static_cast<std::uint16_t>(std::lround((p.temperature + 273.0) * 10.0));
}

std::uint16_t SimModule::AlarmWord() const {
    std::uint16_t word = 0;
    auto set = [&word](int bit) { word = static_cast<std::uint16_t>(word | 1U << bit); };
    // Pack B uses the class bit right after pack A's, hence the + i. An absent pack sets neither a
    // class bit nor its presence bit.
    for (int i = 0; i < 2; ++i) {
        if (!packs[i].present) {
            continue;
        }
        switch (packs[i].voltageClass) {
            case 1:
                set(alarm_bit::kClass1 + i);
                break;
            case 2:
                set(alarm_bit::kClass2 + i);
                break;
            case 0:
                set(alarm_bit::kClass0 + i);
                break;
            default:
                break;
        }
        set(i == 0 ? alarm_bit::kPresentA : alarm_bit::kPresentB);
    }
    if (shutdownRequested) {
        set(alarm_bit::kShutdownRequest);
    }
    if (dcInput) {
        set(alarm_bit::kDcInput);
    }
    if (buzzerEnabled) {
        set(alarm_bit::kBuzzer);
    }
    if (powerOption) {
        set(alarm_bit::kPowerOption);
    }
    if (lanEnabled) {
        set(alarm_bit::kLan);
    }
    return word;
}

std::uint16_t SimModule::StatusWord() const {
    std::uint16_t word = 0;
    auto set = [&word](int bit) { word = static_cast<std::uint16_t>(word | 1U << bit); };
    for (int i = 0; i < 2; ++i) {
        const SimPack& p = packs[i];
        if (!p.present) {
            continue;
        }
        if (p.capacity >= 100.0) {
            set(status_bit::kFull + i);
        }
        // Goes through CurrentOf, so a pinned current or reading noise decides this bit as well as
        // the DC input does.
        if (CurrentOf(i) > 0) {
            set(status_bit::kCharging + i);
        }
        // The two temperature bits are cumulative: 61 degrees sets both this one and the one for
        // 45, while exactly 60 sets just the latter.
        if (p.temperature > 60.0) {
            set(status_bit::kOver60 + i);
        }
        if (p.temperature > 45.0) {
            set(status_bit::kOver45 + i);
        }
        // An unknown class has no limits to compare with, so it gets no voltage bits, although
        // VoltageOf still models it with a clamped class.
        if (p.voltageClass >= 0 && p.voltageClass <= 2) {
            const ClassLimits limits = kClassLimits[p.voltageClass];
            // Under load with noise, each VoltageOf call draws afresh, so the two comparisons may
            // see slightly different readings.
            if (VoltageOf(i) < limits.lower) {
                set(status_bit::kVoltageLow + i);
            }
            if (VoltageOf(i) > limits.upper) {
                set(status_bit::kVoltageHigh + i);
            }
        }
    }
    return word;
}

void SimModule::AdvanceTo(Clock::time_point now) {
    // Done before the early returns below, so a due release takes effect even when no charge
    // moves.
    if (m_shutdownReleaseAt && now >= *m_shutdownReleaseAt) {
        shutdownRequested = false;
        m_shutdownReleaseAt.reset();
    }
    // The first call merely sets the starting point; there is no earlier time to measure from.
    if (!m_lastAdvance) {
        m_lastAdvance = now;
        return;
    }
    const double minutes =
        std::chrono::duration<double, std::ratio<60>>(now - *m_lastAdvance).count();
    m_lastAdvance = now;
    if (minutes <= 0.0) {
        return;
    }
    // Both currents are taken before either pack changes. Otherwise pack A running empty in this
    // step would leave pack B charged with the whole load for the same interval.
    if (loadW) {
        // Each pack's current as it stands now, then its charge moved by it.
        std::array<double, 2> current{CellCurrent(0), CellCurrent(1)};
        for (int i = 0; i < 2; ++i) {
            SimPack& p = packs[i];
            const double full = p.cell.FullMah();
            if (!p.present || full <= 0) {
                continue;
            }
            // mA over minutes gives mAh: -1300 mA for 6 minutes is -130 mAh, which takes 5 % off a
            // 2600 mAh pack.
            const double charge = current[i] * minutes / 60.0;
            p.capacity = std::clamp(p.capacity + charge / full * 100.0, 0.0, 100.0);
            // Discharge alone wears the cell. The 130 mAh above add 0.05 cycles, which lowers
            // FullMah from the next step on.
            if (charge < 0) {
                p.cell.cycles -= charge / full;
            }
        }
        return;
    }
    for (SimPack& p : packs) {
        if (!p.present) {
            continue;
        }
        // Percent per minute: at a chargeRate of 2.0, three minutes add 6 points, up to the clamp
        // at 100.
        const double rate = dcInput ? chargeRate : -drainRate;
        p.capacity = std::clamp(p.capacity + rate * minutes, 0.0, 100.0);
    }
}

// Counts acknowledgements even when no shutdown is pending.
void SimModule::OnShutdownAck() {
    ++shutdownAcks;
    // A repeated acknowledgement during the hold must not push the release time back.
    if (!shutdownRequested || m_shutdownReleaseAt) {
        return;
    }
    if (shutdownHold <= Clock::duration::zero()) {
        shutdownRequested = false;
        return;
    }
    // Handle receives no time, so the hold runs from the last AdvanceTo. The first AdvanceTo at or
    // after this moment clears the request.
    m_shutdownReleaseAt = m_lastAdvance.value_or(Clock::time_point{}) + shutdownHold;
}

std::optional<std::vector<std::uint8_t>> SimModule::Handle(std::span<const std::uint8_t> request) {
    if (request.empty()) {
        return std::nullopt;
    }
    const std::uint8_t code = request[0];
    // Counted before the code is examined, so unknown and unanswered requests appear in the tally
    // too.
    ++requests[code];
    const SimPack& pack = packs[selected];
    switch (code) {
        case command::kSelectA:
            selected = 0;
            ++polls;
            return std::nullopt;
        case command::kSelectB:
            selected = 1;
            return std::nullopt;
        case command::kChemistry:
            // An absent pack still gets a reply, with zero data, here and in the other battery
            // readings; the host does not see silence.
            return Reply(code, {pack.present ? pack.chemistry : std::uint8_t{0}});
        case command::kCapacity:
            return Reply16(
                code, pack.present ? static_cast<std::uint16_t>(std::lround(pack.capacity)) : 0);
        case command::kVoltage:
            return Reply16(code, static_cast<std::uint16_t>(VoltageOf(selected)));
        case command::kTemperature:
            return Reply16(code, TemperatureRaw(selected));
        case command::kCurrent:
            return Reply16(code, static_cast<std::uint16_t>(CurrentOf(selected)));
        case command::kRunTimeToEmpty:
            return Reply16(code, static_cast<std::uint16_t>(RunTimeOf(selected)));
        case command::kAlarm:
            return Reply16(code, AlarmWord());
        case command::kStatus:
            return Reply16(code, StatusWord());
        case command::kFirmwareVersion:
            return Reply(code, {firmwareVersion});
        case command::kBuzzerOn:
            buzzerEnabled = true;
            return std::nullopt;
        case command::kBuzzerOff:
            buzzerEnabled = false;
            return std::nullopt;
        case command::kPowerOptionOn:
            powerOption = true;
            return std::nullopt;
        case command::kPowerOptionOff:
            powerOption = false;
            return std::nullopt;
        case command::kLanOn:
            lanEnabled = true;
            return std::nullopt;
        case command::kLanOff:
            lanEnabled = false;
            return std::nullopt;
        case command::kShutdownAck:
            OnShutdownAck();
            return std::nullopt;
        case command::kModuleType:
            return Reply(code, {moduleType});
        default:
            break;
    }
    // A module without a network interface does not know the LAN family.
    if (moduleType == 0) {
        return std::nullopt;
    }
    return HandleLan(request);
}

// Handle has already rejected an empty request, which the code byte and subspan(1) rely on. Writes
// get no reply, and one with an unacceptable length is dropped without notice, leaving the old
// value.
std::optional<std::vector<std::uint8_t>> SimModule::HandleLan(
    std::span<const std::uint8_t> request) {
    namespace lc = lan_command;
    const std::uint8_t code = request[0];
    const auto data = request.subspan(1);
    auto writeIp = [&data](std::uint32_t& field) {
        if (data.size() == 4) {
            field = WireIp(data);
        }
    };
    auto text = [&data] { return std::string(data.begin(), data.end()); };
    switch (code) {
        case lc::kReadIp:
            return ReplyIp(code, lan.ip);
        case lc::kReadGateway:
            return ReplyIp(code, lan.gateway);
        case lc::kReadPrimaryDns:
            return ReplyIp(code, lan.primaryDns);
        case lc::kReadSecondaryDns:
            return ReplyIp(code, lan.secondaryDns);
        case lc::kReadSubnetMask:
            return ReplyIp(code, lan.subnetMask);
        case lc::kWriteIp:
            writeIp(lan.ip);
            return std::nullopt;
        case lc::kWriteGateway:
            writeIp(lan.gateway);
            return std::nullopt;
        case lc::kWritePrimaryDns:
            writeIp(lan.primaryDns);
            return std::nullopt;
        case lc::kWriteSecondaryDns:
            writeIp(lan.secondaryDns);
            return std::nullopt;
        case lc::kWriteSubnetMask:
            writeIp(lan.subnetMask);
            return std::nullopt;
        case lc::kReadHostName: {
            // Fixed-width field: shorter names are padded with zeros, and a name of the full width
            // has no terminator.
            std::vector<std::uint8_t> reply(1 + lc::kHostNameBytes, 0);
            reply[0] = code;
            for (std::size_t i = 0; i < lan.hostName.size() && i < lc::kHostNameBytes; ++i) {
                reply[1 + i] = static_cast<std::uint8_t>(lan.hostName[i]);
            }
            return reply;
        }
        case lc::kWriteHostName:
            // An empty name is accepted here and clears the stored one, unlike the user name and
            // password below, where empty data changes nothing.
            if (data.size() <= lc::kHostNameBytes) {
                lan.hostName = text();
            }
            return std::nullopt;
        case lc::kReadDhcp:
            return Reply(code, {lan.dhcp});
        case lc::kWriteDhcp:
            if (data.size() == 1) {
                // The byte is stored as sent, not reduced to 0 or 1, and reads back unchanged.
                lan.dhcp = data[0];
            }
            return std::nullopt;
        case lc::kReadMac: {
            std::vector<std::uint8_t> reply(1 + lc::kMacBytes, 0);
            reply[0] = code;
            std::copy(lan.mac.begin(), lan.mac.end(), reply.begin() + 1);
            return reply;
        }
        case lc::kWriteMac:
            if (data.size() == lc::kMacBytes) {
                std::copy(data.begin(), data.end(), lan.mac.begin());
            }
            return std::nullopt;
        case lc::kSaveResult:
            // 0 means saved, 1 failed. Writes have already changed lan by then; this reports the
            // outcome chosen through lanSaveFails and stores nothing.
            return Reply(code, {static_cast<std::uint8_t>(lanSaveFails ? 1 : 0)});
        case lc::kWriteUserName:
            if (!data.empty()) {
                lan.userName = text();
            }
            return std::nullopt;
        case lc::kWritePassword:
            if (!data.empty()) {
                lan.password = text();
            }
            return std::nullopt;
        case lc::kLoadDefaults:
            // Replaces the whole configuration, including the MAC address, user name and password.
            lan = DefaultLan();
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace korvel::sim
