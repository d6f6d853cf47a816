#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvel {

// One pack's decoded values. A field changes only when its reply arrived intact.
struct BatteryValues {
    std::string chemistry;            // "LION", "None", or empty before the first reading
    std::uint16_t capacity = 0;       // percent
    std::uint16_t voltage = 0;        // mV
    float temperature = 0.0f;         // degrees Celsius
    float current = 0.0f;             // mA, positive while charging
    std::uint16_t remainingTime = 0;  // minutes
    std::uint16_t alarm = 0;
    std::uint16_t status = 0;
    std::uint8_t firmwareVersion = 0;  // high nibble major, low nibble minor
};

// The decoded state of the module. Index 0 is pack A, index 1 pack B.
struct BatterySnapshot {
    static constexpr int kPacks = 2;

    std::array<BatteryValues, kPacks> values;
    std::array<bool, kPacks> present{};
    std::array<bool, kPacks> full{};
    std::array<bool, kPacks> charging{};
    std::array<bool, kPacks> over60{};
    std::array<bool, kPacks> over45{};
    std::array<bool, kPacks> voltageLow{};
    std::array<bool, kPacks> voltageHigh{};
    std::array<bool, kPacks> capacityLow{};
    std::array<std::int8_t, kPacks> voltageClass{-1, -1};  // 0, 1, 2 or -1 unknown
    bool dcInput = false;

    // The empty pack shown when it does not answer: chemistry "None", numbers 0 and the
    // flags full, over60, capacityLow, charging, present, voltageHigh and over45 false.
    // voltageLow, voltageClass, firmwareVersion and dcInput are kept.
    void ResetPack(int index);
};

}  // namespace korvel
