#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace korvel::sim {

// A pack as a cell, once the module carries a load in watts (SimModule::loadW): the charge
// it holds full fades with its cycles and its age, its voltage sags under the current by
// its internal resistance, and its own run-time register may promise more than it holds.
struct SimCell {
    double designMah = 2600;  // the charge of a new pack, full
    double cycles = 0;        // equivalent full cycles so far
    double ageDays = 0;
    double fadePerCycle = 0.0002;  // share of the design charge lost a cycle
    double fadePerYear = 0.03;     // and a year of age
    double resistanceMohm = 80;
    // The run-time register's factor: a pack that never learned its fade reports the run
    // time of a new one (design / full); 1 tells the truth.
    double runTimeOptimism = 1.0;

    double FullMah() const;
};

// One smart pack as the module's MCU sees it.
struct SimPack {
    bool present = true;
    std::uint8_t chemistry = 'L';
    double capacity = 100.0;    // percent
    double temperature = 25.0;  // degrees Celsius
    int voltageClass = 1;       // 0, 1 or 2; anything else reports no class bit
    // Values pinned by a control command; otherwise they follow the charge state.
    std::optional<int> voltage;  // mV
    std::optional<int> current;  // mA
    std::optional<int> runTime;  // minutes
    SimCell cell;
};

// The module's network configuration as kept by the MCU. IPv4 values hold the first
// octet in the most significant byte.
struct SimLanConfig {
    std::uint32_t ip = 0xC0A8010A;       // 192.168.1.10
    std::uint32_t gateway = 0xC0A80101;  // 192.168.1.1
    std::uint32_t subnetMask = 0xFFFFFF00;
    std::uint32_t primaryDns = 0xC0A80101;
    std::uint32_t secondaryDns = 0x08080808;
    std::string hostName = "korvel";
    std::uint8_t dhcp = 0;
    std::array<std::uint8_t, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::string userName = "admin";
    std::string password;
};

// The module's MCU: its state and its answer to each request payload. Replies are the
// reply payload (echo + data); framing, timing and faults are the device's business.
class SimModule {
public:
    SimModule();

    // The reply payload for one request payload, or nothing for commands without a reply
    // (select, option switches, writes, acknowledgement) and for unknown ones.
    std::optional<std::vector<std::uint8_t>> Handle(std::span<const std::uint8_t> request);

    // Charges and drains the packs up to `now`.
    void AdvanceTo(Clock::time_point now);

    std::uint16_t AlarmWord() const;
    std::uint16_t StatusWord() const;
    int VoltageOf(int pack) const;
    int CurrentOf(int pack) const;
    int RunTimeOf(int pack) const;
    std::uint16_t TemperatureRaw(int pack) const;

    // State, public for the control commands and the tests.
    std::array<SimPack, 2> packs;
    bool dcInput = true;
    bool buzzerEnabled = true;
    bool powerOption = false;
    bool lanEnabled = true;
    std::uint8_t moduleType = 1;
    std::uint8_t firmwareVersion = 0x21;
    double drainRate = 1.0;   // percent per minute without DC input
    double chargeRate = 2.0;  // percent per minute with DC input
    // With a load (watts), the packs are cells: the load's current, shared by the packs
    // that carry it, drains them by their charge, and DC input charges them at chargeMa.
    // Without one, capacity moves at drainRate and chargeRate and the current is fixed.
    std::optional<double> loadW;
    double chargeMa = 800;
    // The spread of the current and voltage readings (mA, mV), uniform either side.
    double noiseMa = 0;
    double noiseMv = 0;
    // The shutdown request: alarm bit 6 until acknowledged, and for `shutdownHold`
    // after that.
    bool shutdownRequested = false;
    Clock::duration shutdownHold{};
    int shutdownAcks = 0;
    // Polls begun (selections of pack A): one a monitor cycle.
    long polls = 0;
    // Every request received, by command code: what reached the module, for the tests.
    std::map<std::uint8_t, long> requests;
    SimLanConfig lan;
    bool lanSaveFails = false;
    int selected = 0;  // pack addressed by the battery commands

    static SimLanConfig DefaultLan();

private:
    std::optional<std::vector<std::uint8_t>> HandleLan(std::span<const std::uint8_t> request);
    void OnShutdownAck();
    // The current through a pack of the cell model, without the reading's noise.
    double CellCurrent(int pack) const;
    double Noise(double spread) const;

    std::optional<Clock::time_point> m_lastAdvance;
    std::optional<Clock::time_point> m_shutdownReleaseAt;
    mutable std::minstd_rand m_noise{1};
};

}  // namespace korvel::sim
