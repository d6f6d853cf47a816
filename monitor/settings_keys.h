#pragma once

namespace korvel::settings_key {

// The named values of the settings file.
inline constexpr const char* kStoredPort = "VALUE";         // the port the module was found on
inline constexpr const char* kLowCapacity = "LowCapacity";  // the shutdown threshold, percent
// The power-off policies, in minutes; 0 or absent: off.
inline constexpr const char* kOnBatteryMinutes = "OnBatteryMinutes";
inline constexpr const char* kRuntimeMinutes = "RuntimeMinutes";

}  // namespace korvel::settings_key
