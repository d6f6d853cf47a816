#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "link/battery_snapshot.h"
#include "link/option_switches.h"
#include "monitor/gauge_figures.h"

namespace korvel {

// The module's state as the monitor decided it in one cycle: the status half of the
// cycle's report, never the live snapshot.
struct ModuleStatus {
    bool answering = false;  // identified and answering this cycle
    BatterySnapshot snapshot;
    bool lowBattery = false;        // the low-capacity rule's condition holds
    bool shuttingDown = false;      // a power-off is decided and not called off
    std::int32_t lowThreshold = 0;  // percent
    int onBatteryMinutes = 0;       // the power-off policies; 0: off
    int runtimeMinutes = 0;
    std::string powerOffRule;  // the rule that decided the power-off; empty: none
    std::string firmware;      // "2.1"; empty until read
    std::string port;          // "COM3"; empty while searching
    bool portOpen = false;
    std::string unreachable;  // why the module does not answer; empty while it does
    // Why the administrator's configuration is not in force as written (a reload refused,
    // lines passed over at the start); empty when it is.
    std::string configuration;
    // What identification found: the module's type and the sheet's pages, in tab order.
    int moduleType = 0;  // 0 until identified
    std::vector<std::string> pages;
    bool lanOption = false;  // the module has the LAN and the power on/off options
    bool powerOption = false;
    // The options as the module last reported them, by ModuleOption (for the buzzer, on is
    // sounding); nothing before its first report.
    std::array<std::optional<bool>, 3> options{};
    // The monitor's own figures of the packs this cycle (power, counted charge, health,
    // run times); none while the module is silent.
    GaugeFigures gauge;
    // Set by the report board as it publishes: the statuses published so far (this one too), when
    // this one was (wall clock), and when the last one that found the module answering was
    // (0: none yet).
    std::uint64_t cycle = 0;
    std::time_t publishedAt = 0;
    std::time_t lastAnswered = 0;

    // Whether the module has `option`: the buzzer always, the others on modules with them.
    bool Has(ModuleOption option) const {
        return option == ModuleOption::kBuzzer ||
               (option == ModuleOption::kLan ? lanOption : powerOption);
    }
};

}  // namespace korvel
