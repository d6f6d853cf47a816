#pragma once

namespace korvel::settings_key {

// The named values of the settings file.
inline constexpr const char* kStoredPort = "VALUE";         // the port the module was found on
inline constexpr const char* kLowCapacity = "LowCapacity";  // the shutdown threshold, percent
// The power-off policies, in minutes; 0 or absent: off.
inline constexpr const char* kOnBatteryMinutes = "OnBatteryMinutes";
inline constexpr const char* kRuntimeMinutes = "RuntimeMinutes";
// Each pack's record as the monitor's gauge counted it: the first and the latest charge of
// the full pack (mAh), its equivalent full cycles (hundredths) and the spans counted; the
// last two keys may be missing (a record from before them).
inline constexpr const char* kPackFirstMah[] = {"PackAFirstMah", "PackBFirstMah"};
inline constexpr const char* kPackFullMah[] = {"PackAFullMah", "PackBFullMah"};
inline constexpr const char* kPackCycles[] = {"PackACycles", "PackBCycles"};
inline constexpr const char* kPackSpans[] = {"PackASpans", "PackBSpans"};
// The day of the first count (days since 1970) and the usual discharge current (mA).
inline constexpr const char* kPackFirstDay[] = {"PackAFirstDay", "PackBFirstDay"};
inline constexpr const char* kPackTypicalMa[] = {"PackATypicalMa", "PackBTypicalMa"};

}  // namespace korvel::settings_key
