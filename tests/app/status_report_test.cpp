/*
 * Fills a ModuleStatus by hand, with values for the first pack and none for the second, formats it
 * once and checks the text from three sides: lines that must be there, names that must not, and
 * the form each line has. No module, port or bus takes part, so the outcome depends on the values
 * set here and on Format alone.
 */
#include "app/status_report.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// korvel-status speaks the network server's vocabulary, with upsc's "name: value" lines.
TEST(StatusReport, PrintsTheServersNamesAsUpscDoes) {
    ModuleStatus status;
    status.answering = true;
    status.port = "COM5";
    status.firmware = "2.1";
    BatterySnapshot& s = status.snapshot;
    s.ResetPack(1);
    s.dcInput = true;
    // The voltage 12345 is expected as 12.35 and the current -200 as -0.20, a thousandth with two
    // decimals, while the temperature keeps one. The status word 0x0102 must keep its leading
    // zero.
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
    s.full[0] = true;
    s.voltageLow[0] = true;
    s.voltageClass[0] = 1;
    const std::string text = StatusReport::Format(status);

    for (const char* line :
         {"driver.parameter.port: COM5\n", "input.dc: on\n", "ups.status: OL\n",
          "ups.firmware: 2.1\n", "battery.charge: 87\n", "battery.pack.a.present: yes\n",
          "battery.pack.a.type: LION\n", "battery.pack.a.charge: 87\n",
          "battery.pack.a.voltage: 12.35\n", "battery.pack.a.temperature: 24.0\n",
          "battery.pack.a.current: -0.20\n", "battery.pack.a.alarm.word: 0x3B03\n",
          "battery.pack.a.status.word: 0x0102\n", "battery.pack.a.flags: full voltage.low\n",
          "battery.pack.a.voltage.class: 1\n", "battery.pack.b.present: no\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(text.find("battery.pack.b.type"), std::string::npos)
        << "an absent pack has no values";
    EXPECT_EQ(text.find("runtime"), std::string::npos) << "on DC input no pack has a run time";
    EXPECT_EQ(text.find("battery.charge.low"), std::string::npos)
        << "korvel-status knows no threshold";
    // Each step cuts one line and moves start past its newline, so a last line without one fails
    // the assertion.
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
