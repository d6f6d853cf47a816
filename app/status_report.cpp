#include "app/status_report.h"

#include <cstdio>
#include <sstream>

namespace korvel {
namespace {

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

std::string Hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFU);
    return text;
}

std::string Fixed1(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
    return text;
}

}  // namespace

std::string StatusReport::Format(const Source& source, const BatterySnapshot& s) {
    std::ostringstream out;
    out << "device.port: " << source.portName << "\n"
        << "device.path: " << source.devicePath << "\n"
        << "input.dc: " << (s.dcInput ? "on" : "off") << "\n";
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        const BatteryValues& v = s.values[i];
        const std::string p = std::string("battery.") + (i == 0 ? "a" : "b") + ".";
        out << p << "alive: " << YesNo(source.alive[i]) << "\n"
            << p << "present: " << YesNo(s.present[i]) << "\n"
            << p << "chemistry: " << v.chemistry << "\n"
            << p << "capacity.percent: " << v.capacity << "\n"
            << p << "voltage.mv: " << v.voltage << "\n"
            << p << "temperature.celsius: " << Fixed1(v.temperature) << "\n"
            << p << "current.ma: " << Fixed1(v.current) << "\n"
            << p << "runtime.minutes: " << v.remainingTime << "\n"
            << p << "alarm: " << Hex16(v.alarm) << "\n"
            << p << "status: " << Hex16(v.status) << "\n"
            << p << "firmware: " << (v.firmwareVersion >> 4) << "." << (v.firmwareVersion & 0x0F)
            << "\n"
            << p << "full: " << YesNo(s.full[i]) << "\n"
            << p << "charging: " << YesNo(s.charging[i]) << "\n"
            << p << "over45: " << YesNo(s.over45[i]) << "\n"
            << p << "over60: " << YesNo(s.over60[i]) << "\n"
            << p << "voltage.low: " << YesNo(s.voltageLow[i]) << "\n"
            << p << "voltage.high: " << YesNo(s.voltageHigh[i]) << "\n"
            << p << "capacity.low: " << YesNo(s.capacityLow[i]) << "\n"
            << p << "voltage.class: "
            << (s.voltageClass[i] < 0 ? std::string("unknown") : std::to_string(s.voltageClass[i]))
            << "\n";
    }
    return out.str();
}

}  // namespace korvel
