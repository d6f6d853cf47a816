/*
 * Hands hand-built snapshots to DisplayTexts and compares the texts, colours and bar positions
 * that come back. BatteryPage gives the whole page of one pack, StateText its state alone, and
 * TotalTime the line for both packs together. Every test builds its own snapshot, from scratch or
 * from TwoPacks, and changes only the fields its rule depends on, so no state passes from one test
 * to the next.
 */
#include "monitor/display_texts.h"

#include <gtest/gtest.h>

#include "monitor/colours.h"

namespace korvel {
namespace {

BatterySnapshot TwoPacks(bool dc) {
    BatterySnapshot s;
    s.present = {true, true};
    s.dcInput = dc;
    s.values[0].chemistry = s.values[1].chemistry = "LION";
    return s;
}

// A default snapshot has no pack present. Both DC values are tried because with packs in place DC
// input alone changes the text to Standby.
TEST(DisplayTexts, NoPackPresentReadsNoneWhateverTheDcInput) {
    for (bool dc : {false, true}) {
        BatterySnapshot s;
        s.dcInput = dc;
        EXPECT_EQ(DisplayTexts::TotalTime(s), "No Battery Connected");
        EXPECT_EQ(DisplayTexts::StateText(s, 0), "None");
        EXPECT_EQ(DisplayTexts::StateText(s, 1), "None");
    }
}

TEST(DisplayTexts, StandbyOnDcInputIsRedWithTheStatusCaption) {
    BatterySnapshot s = TwoPacks(true);
    // On battery power 500 minutes would read as hours and minutes, so Standby here shows that DC
    // input takes precedence over a remaining time.
    s.values[0].remainingTime = 500;
    const BatteryPageModel page = DisplayTexts::BatteryPage(s, 0, true);
    EXPECT_EQ(page.state.text, "Standby");
    EXPECT_EQ(page.state.colour, colours::kWarningText);
    EXPECT_EQ(page.caption, "Battery Status :");
    EXPECT_EQ(DisplayTexts::TotalTime(s), "Standby");
    // One charging pack is enough: pack A still stands by, yet the total says Charging.
    s.charging[1] = true;
    EXPECT_EQ(DisplayTexts::TotalTime(s), "Charging");
}

TEST(DisplayTexts, RemainingTimeOnBatteryPower) {
    BatterySnapshot s = TwoPacks(false);
    // 125 is 2 * 60 + 5 minutes, and the total adds the packs: 125 + 10 = 135, or 2 hr. 15 min.
    // Only the 10 minute pack gets the warning colour.
    s.values[0].remainingTime = 125;
    s.values[1].remainingTime = 10;
    const BatteryPageModel a = DisplayTexts::BatteryPage(s, 0, true);
    const BatteryPageModel b = DisplayTexts::BatteryPage(s, 1, true);
    EXPECT_EQ(a.state.text, "2 hr.  5 min.");
    EXPECT_EQ(a.state.colour, colours::kValueText);
    EXPECT_EQ(b.state.text, "0 hr.  10 min.");
    EXPECT_EQ(b.state.colour, colours::kWarningText);
    EXPECT_EQ(a.caption, "Remaining Time :");
    EXPECT_EQ(DisplayTexts::TotalTime(s), "2 hr.  15 min.");
}

// The two bars use different scales: 2000 mA of charge is 50, with 100 as the ceiling, while a
// discharge of 1500 mA is 1500, without its sign.
struct CurrentCase {
    const char* name;
    float current;
    bool charging;
    int chargeBar;
    const char* chargeText;
    int dischargeBar;
    const char* dischargeText;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in a
// failure instead of the raw bytes.
void PrintTo(const CurrentCase& c, std::ostream* os) {
    *os << c.name;
}

class CurrentRule : public testing::TestWithParam<CurrentCase> {};

// A negative current with the charging bit set fills neither bar, and both labels then read zero.
TEST_P(CurrentRule, FillsOneBarAtMost) {
    const CurrentCase& c = GetParam();
    BatterySnapshot s = TwoPacks(false);
    s.values[0].current = c.current;
    s.charging[0] = c.charging;
    const BatteryPageModel page = DisplayTexts::BatteryPage(s, 0, true);
    EXPECT_EQ(page.chargeBar, c.chargeBar);
    EXPECT_EQ(page.chargeCurrent.text, c.chargeText);
    EXPECT_EQ(page.dischargeBar, c.dischargeBar);
    EXPECT_EQ(page.dischargeCurrent.text, c.dischargeText);
}

INSTANTIATE_TEST_SUITE_P(
    Currents, CurrentRule,
    testing::Values(
        CurrentCase{"discharging", -1500.0f, false, 0, "      0", 1500, "   -1500"},
        CurrentCase{"discharge_current_while_charging_bit_set", -1500.0f, true, 0, "      0", 0,
                    "      0"},
        CurrentCase{"charging_2000_ma_half_bar", 2000.0f, true, 50, "    2000", 0, "      0"},
        CurrentCase{"charging_5000_ma_clamped", 5000.0f, true, 100, "    5000", 0, "      0"},
        CurrentCase{"idle", 0.0f, false, 0, "      0", 0, "      0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayTexts, DischargeLabelTurnsRed) {
    BatterySnapshot s = TwoPacks(false);
    s.values[0].current = -300.0f;
    EXPECT_EQ(DisplayTexts::BatteryPage(s, 0, true).dischargeCurrent.colour, colours::kWarningText);
    // At zero the label carries no colour at all, which is not the same as carrying kValueText.
    s.values[0].current = 0.0f;
    EXPECT_FALSE(DisplayTexts::BatteryPage(s, 0, true).dischargeCurrent.colour.has_value());
}

TEST(DisplayTexts, TemperatureLabelAndBar) {
    BatterySnapshot s = TwoPacks(false);
    s.values[0].temperature = 298.1f - 273.0f;  // raw 2981
    BatteryPageModel page = DisplayTexts::BatteryPage(s, 0, true);
    EXPECT_EQ(page.temperature.text, "  25.1");
    EXPECT_EQ(page.temperatureBar, 25);
    EXPECT_EQ(page.temperature.colour, colours::kValueText);
    // The temperature is still 25.1, so the red comes from the over60 flags and not from the
    // value.
    s.over60 = {true, true};
    EXPECT_EQ(DisplayTexts::BatteryPage(s, 0, false).temperature.colour, colours::kWarningText);
    // Pack B's label turns red only with this poll's temperature reply.
    EXPECT_EQ(DisplayTexts::BatteryPage(s, 1, false).temperature.colour, colours::kValueText);
    EXPECT_EQ(DisplayTexts::BatteryPage(s, 1, true).temperature.colour, colours::kWarningText);
}

TEST(DisplayTexts, FirmwareAndValueTexts) {
    // The high four bits are the major number and the low four the minor: 0x21 gives 2 and 1.
    EXPECT_EQ(DisplayTexts::Firmware(0x21), "Korvel Battery Monitor Firmware v2.1");
    BatterySnapshot s = TwoPacks(true);
    s.values[0].capacity = 87;
    s.values[0].voltage = 25000;
    const BatteryPageModel page = DisplayTexts::BatteryPage(s, 0, true);
    EXPECT_EQ(page.chemistry, "  LION");
    EXPECT_EQ(page.capacity, "    87");
    EXPECT_EQ(page.voltage.text, "    25000");
    EXPECT_EQ(page.voltageBar, 20000) << "clamped to the bar's range";
}

}  // namespace
}  // namespace korvel
