#pragma once

#include <array>
#include <cstddef>

namespace korvel::bus {

// The monitor's name, object and interface on the system bus. The interface's number
// changes with any change a caller could notice; its description is
// org.korvel_monitor.Monitor1.xml beside this file.
inline constexpr const char* kService = "org.korvel_monitor.Monitor1";
inline constexpr const char* kPath = "/org/korvel_monitor/Monitor1";
inline constexpr const char* kInterface = "org.korvel_monitor.Monitor1";

// SetOption's names of the module's options, in ModuleOption's order.
inline constexpr std::array<const char*, 3> kOptionNames{"power", "buzzer", "lan"};

// Errors a method call may end with besides D-Bus's own (InvalidArgs).
inline constexpr const char* kErrorNotAuthorized =
    "org.korvel_monitor.Monitor1.Error.NotAuthorized";
inline constexpr const char* kErrorFailed = "org.korvel_monitor.Monitor1.Error.Failed";
inline constexpr const char* kErrorBusy = "org.korvel_monitor.Monitor1.Error.Busy";

// The polkit actions (org.korvel_monitor.policy), one per kind of change.
inline constexpr const char* kActionBuzzer = "org.korvel_monitor.switch-buzzer";
inline constexpr const char* kActionOption = "org.korvel_monitor.switch-option";
inline constexpr const char* kActionThreshold = "org.korvel_monitor.set-threshold";
inline constexpr const char* kActionNewPack = "org.korvel_monitor.new-pack";
inline constexpr const char* kActionPort = "org.korvel_monitor.choose-port";
inline constexpr const char* kActionReadNetwork = "org.korvel_monitor.read-network-settings";
inline constexpr const char* kActionNetwork = "org.korvel_monitor.change-network-settings";
inline constexpr const char* kActionDrill = "org.korvel_monitor.drill";

// History exports made at once; a caller beyond them is told Busy.
inline constexpr std::size_t kMaxHistoryExports = 2;

}  // namespace korvel::bus
