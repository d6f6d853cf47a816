#include "app/status_report.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(StatusReport, PrintsOneNameValueLinePerField) {
    BatterySnapshot s;
    s.ResetPack(1);
    s.dcInput = true;
    s.values[0] = {.chemistry = "LION",
                   .capacity = 87,
                   .voltage = 12345,
                   .temperature = 24.0f,
                   .current = -200.0f,
                   .remainingTime = 42,
                   .alarm = 0x3B03,
                   .status = 0x0102,
                   .firmwareVersion = 0x21};
    s.present[0] = true;
    s.voltageClass[0] = 1;
    const std::string text = StatusReport::Format(
        {.portName = "COM5", .devicePath = "/dev/ttyUSB0", .alive = {true, false}}, s);

    for (const char* line :
         {"device.port: COM5\n", "input.dc: on\n", "battery.a.alive: yes\n",
          "battery.a.chemistry: LION\n", "battery.a.capacity.percent: 87\n",
          "battery.a.voltage.mv: 12345\n", "battery.a.temperature.celsius: 24.0\n",
          "battery.a.current.ma: -200.0\n", "battery.a.runtime.minutes: 42\n",
          "battery.a.alarm: 0x3B03\n", "battery.a.firmware: 2.1\n", "battery.a.voltage.class: 1\n",
          "battery.b.alive: no\n", "battery.b.chemistry: None\n",
          "battery.b.voltage.class: unknown\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        EXPECT_NE(line.find(": "), std::string::npos) << line;
        start = end + 1;
    }
}

}  // namespace
}  // namespace korvel
