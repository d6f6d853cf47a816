#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "link/battery_snapshot.h"

namespace korvel {

// The line to the module's MCU: 9600 bit/s, 8 data bits, no parity, one stop bit, no flow
// control.
inline constexpr int kModuleSpeed = 9600;

// The module's command codes. Battery commands reuse the Smart Battery Data register
// numbers and address the pack selected last; two-byte replies come most significant
// byte first. Commands without a reply data width get no reply at all.
namespace command {
inline constexpr std::uint8_t kSelectA = 0x01;
inline constexpr std::uint8_t kSelectB = 0x02;
inline constexpr std::uint8_t kChemistry = 0x22;        // 1 byte: 'L' lithium-ion, 0 no pack
inline constexpr std::uint8_t kCapacity = 0x0F;         // 2 bytes unsigned, percent
inline constexpr std::uint8_t kVoltage = 0x09;          // 2 bytes unsigned, mV
inline constexpr std::uint8_t kTemperature = 0x08;      // 2 bytes signed, 0.1 K
inline constexpr std::uint8_t kCurrent = 0x0A;          // 2 bytes signed, mA, + charging
inline constexpr std::uint8_t kRunTimeToEmpty = 0x11;   // 2 bytes unsigned, minutes
inline constexpr std::uint8_t kAlarm = 0x40;            // 2 bytes, module-wide bit map
inline constexpr std::uint8_t kStatus = 0x41;           // 2 bytes, per-pack bit pairs
inline constexpr std::uint8_t kFirmwareVersion = 0x42;  // 1 byte, major.minor nibbles
inline constexpr std::uint8_t kBuzzerOn = 0x43;
inline constexpr std::uint8_t kBuzzerOff = 0x44;
inline constexpr std::uint8_t kPowerOptionOn = 0x45;
inline constexpr std::uint8_t kPowerOptionOff = 0x46;
inline constexpr std::uint8_t kLanOn = 0x47;
inline constexpr std::uint8_t kLanOff = 0x48;
inline constexpr std::uint8_t kShutdownAck = 0x68;
inline constexpr std::uint8_t kModuleType = 0x6A;  // 1 byte: 0 none, 1 LAN+power, else LAN
}  // namespace command

// The network configuration family. Each field is read with an even code and written
// with the next odd one; IPv4 values travel last octet first.
namespace lan_command {
inline constexpr std::uint8_t kReadIp = 0x50;  // 4 bytes
inline constexpr std::uint8_t kWriteIp = 0x51;
inline constexpr std::uint8_t kReadGateway = 0x52;  // 4 bytes
inline constexpr std::uint8_t kWriteGateway = 0x53;
inline constexpr std::uint8_t kReadPrimaryDns = 0x54;  // 4 bytes
inline constexpr std::uint8_t kWritePrimaryDns = 0x55;
inline constexpr std::uint8_t kReadSecondaryDns = 0x56;  // 4 bytes
inline constexpr std::uint8_t kWriteSecondaryDns = 0x57;
inline constexpr std::uint8_t kReadHostName = 0x58;   // 16 bytes, zero padded
inline constexpr std::uint8_t kWriteHostName = 0x59;  // 0 to 16 bytes
inline constexpr std::uint8_t kReadDhcp = 0x60;       // 1 byte
inline constexpr std::uint8_t kWriteDhcp = 0x61;
inline constexpr std::uint8_t kReadSubnetMask = 0x62;  // 4 bytes
inline constexpr std::uint8_t kWriteSubnetMask = 0x63;
inline constexpr std::uint8_t kReadMac = 0x64;  // 6 bytes, first octet first
inline constexpr std::uint8_t kWriteMac = 0x65;
inline constexpr std::uint8_t kSaveResult = 0x66;     // 1 byte: bit 0 set = save failed
inline constexpr std::uint8_t kWriteUserName = 0x31;  // 1 to 19 bytes
inline constexpr std::uint8_t kWritePassword = 0x33;  // 1 to 19 bytes
inline constexpr std::uint8_t kLoadDefaults = 0x34;
inline constexpr int kHostNameBytes = 16;
inline constexpr int kMacBytes = 6;
}  // namespace lan_command

// How a register's reply becomes its value.
enum class Scale : std::uint8_t {
    kAsIs,        // the number as sent
    kDeciKelvin,  // tenths of a kelvin to degrees Celsius, 0 C at 273.0 K; 0 is no reading
    kChemistry,   // 'L' names lithium-ion "LION", 0 no pack "None"; other bytes keep the name
};

// The field of BatteryValues a reply fills.
using ValueField = std::variant<std::string BatteryValues::*, std::uint16_t BatteryValues::*,
                                float BatteryValues::*, std::uint8_t BatteryValues::*>;

// One register read of the battery poll: where its reply lands in BatteryRegisters, and how
// the reply's bytes (most significant first) become a value of the pack.
struct RegisterCommand {
    std::uint8_t code;
    std::uint8_t width;   // reply data bytes
    std::uint8_t offset;  // first register byte it fills
    bool isSigned;        // two's complement
    Scale scale;
    ValueField field;
    // What a pack can report, in the field's unit: a reply outside it is no reading and is
    // taken as a failed one (the last good value stays). Equal bounds: any value.
    float least = 0;
    float most = 0;
};

// The poll reads these nine registers of the selected pack, in this order.
//
//   register bytes:  0     1-2   3-4   5-6   7-8   9-10  11-12 13-14 15
//   command:         0x22  0x0F  0x09  0x08  0x0A  0x11  0x40  0x41  0x42
//   signed:          -     no    no    yes   yes   no    no    no    -
//   unit:            name  %     mV    0.1 K mA    min   bits  bits  major.minor nibbles
inline constexpr std::array<RegisterCommand, 9> kPollCommands{{
    {command::kChemistry, 1, 0, false, Scale::kChemistry, &BatteryValues::chemistry},
    {command::kCapacity, 2, 1, false, Scale::kAsIs, &BatteryValues::capacity, 0, 100},
    // A pack of the highest class (12 V) charged full stays well under 30 V.
    {command::kVoltage, 2, 3, false, Scale::kAsIs, &BatteryValues::voltage, 0, 30000},
    // Beyond what a lithium-ion cell survives; raw 0 (no reading) is passed over anyway.
    {command::kTemperature, 2, 5, true, Scale::kDeciKelvin, &BatteryValues::temperature, -60, 150},
    {command::kCurrent, 2, 7, true, Scale::kAsIs, &BatteryValues::current},
    {command::kRunTimeToEmpty, 2, 9, false, Scale::kAsIs, &BatteryValues::remainingTime},
    {command::kAlarm, 2, 11, false, Scale::kAsIs, &BatteryValues::alarm},
    {command::kStatus, 2, 13, false, Scale::kAsIs, &BatteryValues::status},
    {command::kFirmwareVersion, 1, 15, false, Scale::kAsIs, &BatteryValues::firmwareVersion},
}};

// Index of each register read in kPollCommands and in the reply-ok flags.
namespace reg {
inline constexpr int kChemistry = 0;
inline constexpr int kCapacity = 1;
inline constexpr int kVoltage = 2;
inline constexpr int kTemperature = 3;
inline constexpr int kCurrent = 4;
inline constexpr int kRunTime = 5;
inline constexpr int kAlarm = 6;
inline constexpr int kStatus = 7;
inline constexpr int kFirmware = 8;
}  // namespace reg

// Bits of the module-wide alarm word (command 0x40). Pack A takes the even bit of each
// class pair, pack B the odd one; presence is bit 13 for A and 12 for B.
namespace alarm_bit {
inline constexpr int kClass1 = 0;  // + pack index
inline constexpr int kClass2 = 2;
inline constexpr int kClass0 = 4;
inline constexpr int kShutdownRequest = 6;
inline constexpr int kDcInput = 8;
inline constexpr int kBuzzer = 9;
inline constexpr int kPowerOption = 10;
inline constexpr int kLan = 11;
inline constexpr int kPresentB = 12;
inline constexpr int kPresentA = 13;
}  // namespace alarm_bit

// Bits of the status word (command 0x41): pack A the even bit, pack B the odd one.
namespace status_bit {
inline constexpr int kFull = 0;
inline constexpr int kCharging = 2;
inline constexpr int kOver60 = 8;
inline constexpr int kOver45 = 10;
inline constexpr int kVoltageLow = 12;
inline constexpr int kVoltageHigh = 14;
}  // namespace status_bit

// A per-pack flag of the snapshot and the word's bit for pack A (pack B: the next bit).
struct PackFlagBit {
    int bit;
    std::array<bool, BatterySnapshot::kPacks> BatterySnapshot::*flag;
};

// The status word's flags, taken from each intact status reply.
inline constexpr std::array<PackFlagBit, 6> kStatusFlags{{
    {status_bit::kFull, &BatterySnapshot::full},
    {status_bit::kCharging, &BatterySnapshot::charging},
    {status_bit::kOver60, &BatterySnapshot::over60},
    {status_bit::kOver45, &BatterySnapshot::over45},
    {status_bit::kVoltageLow, &BatterySnapshot::voltageLow},
    {status_bit::kVoltageHigh, &BatterySnapshot::voltageHigh},
}};

// The alarm word's pack presence bit, by pack.
inline constexpr std::array<int, BatterySnapshot::kPacks> kPresentBits{alarm_bit::kPresentA,
                                                                       alarm_bit::kPresentB};

// The alarm word's voltage class bits for pack A (pack B: the next bit), the first set one
// giving the class; none set is class -1.
struct VoltageClassBit {
    int bit;
    std::int8_t voltageClass;
};
inline constexpr std::array<VoltageClassBit, 3> kVoltageClassBits{{
    {alarm_bit::kClass1, 1},
    {alarm_bit::kClass2, 2},
    {alarm_bit::kClass0, 0},
}};

}  // namespace korvel
