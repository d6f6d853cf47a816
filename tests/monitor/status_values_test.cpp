// The one table of values from the monitor's status: the status flags, the values as
// numbers and texts, and their text as every front writes it.

#include "monitor/status_values.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <ostream>
#include <set>

#include "nut/ups_variables.h"

namespace korvel {
namespace {

// One status and the flags expected of it. The arrays hold pack A, then pack B; `flags` is the
// whole text, so the order of the words is checked too.
struct StatusCase {
    const char* name;
    bool dcInput;
    std::array<bool, 2> present;
    std::array<bool, 2> charging;
    bool low;
    bool shuttingDown;
    const char* flags;
};
// GoogleTest finds this through the argument's namespace and prints the case's name in failures
// instead of the bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusFlags : public testing::TestWithParam<StatusCase> {};

// Each value of the table with a reading, by name, as its text.
std::map<std::string, std::string> Texts(const ModuleStatus& s) {
    // A value without a reading has no entry, so tests ask `contains` for its absence. Reading
    // with [] adds an empty text for a missing name, which a later `contains` would then find.
    std::map<std::string, std::string> texts;
    for (const StatusValue& value : StatusValues::Of(s)) {
        texts[value.name] = value.Text();
    }
    return texts;
}

TEST_P(StatusFlags, FollowInputPacksRuleAndDecision) {
    const StatusCase& c = GetParam();
    ModuleStatus s;
    s.snapshot.dcInput = c.dcInput;
    s.snapshot.present = c.present;
    s.snapshot.charging = c.charging;
    s.lowBattery = c.low;
    s.shuttingDown = c.shuttingDown;
    // Low battery and shutdown come from their own fields in the status. No capacity is set here,
    // so LB cannot be something worked out from the packs' charge.
    EXPECT_EQ(StatusValues::Flags(s), c.flags);
}

// The words build up from the input: OL or OB first, then CHRG or DISCHRG, then LB and FSD. Only
// present packs count, so an absent pack marked as charging adds nothing, and on battery with no
// pack there is OB without DISCHRG. The case names become part of the test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ups, StatusFlags,
    testing::Values(
        StatusCase{"online_full", true, {true, true}, {false, false}, false, false, "OL"},
        StatusCase{"online_charging_b", true, {true, true}, {false, true}, false, false, "OL CHRG"},
        StatusCase{"absent_pack_charging_counts_not",
                   true,
                   {true, false},
                   {false, true},
                   false,
                   false,
                   "OL"},
        StatusCase{"on_battery", false, {true, false}, {false, false}, false, false, "OB DISCHRG"},
        StatusCase{
            "on_battery_no_packs", false, {false, false}, {false, false}, false, false, "OB"},
        StatusCase{"low", false, {true, true}, {false, false}, true, false, "OB DISCHRG LB"},
        StatusCase{"power_off_decided",
                   false,
                   {true, true},
                   {false, false},
                   true,
                   true,
                   "OB DISCHRG LB FSD"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Follows readings in the module's units to the units of the table: thousandths of a volt and
// ampere become volts and amperes, and minutes become seconds. Some values combine the packs and
// others belong to one pack.
TEST(StatusValues, ValuesOfTwoPacksUnderStandardNamesAndPerPack) {
    ModuleStatus s;
    s.answering = true;
    s.snapshot.dcInput = false;
    s.snapshot.present = {true, true};
    s.snapshot.values[0] = {.chemistry = "LION",
                            .capacity = 80,
                            .voltage = 12600,
                            .temperature = 31.5f,
                            .current = -1250.0f,
                            .remainingTime = 40};
    s.snapshot.values[1] = {.chemistry = "LION",
                            .capacity = 60,
                            .voltage = 12400,
                            .temperature = 28.0f,
                            .current = -900.0f,
                            .remainingTime = 25};
    s.lowThreshold = 20;
    s.runtimeMinutes = 5;
    s.onBatteryMinutes = 10;
    s.powerOffRule = "on-battery";
    s.firmware = "2.1";
    std::map<std::string, std::string> v;
    // Keeps the values themselves beside their texts. `at` throws for a missing name, so a lost
    // row fails the test instead of reading as a default.
    std::map<std::string, StatusValue> typed;
    for (const StatusValue& value : StatusValues::Of(s)) {
        v[value.name] = value.Text();
        typed.emplace(value.name, value);
    }
    EXPECT_EQ(v["ups.status"], "OB DISCHRG");
    EXPECT_EQ(v["battery.charge"], "70");  // the mean of the packs
    EXPECT_EQ(v["battery.charge.low"], "20");
    // Run times add up, 40 and 25 min making 65 min or 3900 s, whereas charge and voltage are
    // means: 80 and 60 give 70, and 12600 and 12400 give 12.50.
    EXPECT_EQ(v["battery.runtime"], "3900");  // 65 minutes
    EXPECT_EQ(v["battery.runtime.low"], "300");
    EXPECT_EQ(v["korvel.poweroff.onbattery"], "600");
    EXPECT_EQ(v["korvel.poweroff.rule"], "on-battery");
    EXPECT_EQ(v["battery.voltage"], "12.50");
    // The temperature is not averaged: the mean would be 29.75, and the value shown is that of
    // pack A, the warmer one.
    EXPECT_EQ(v["battery.temperature"], "31.5");
    EXPECT_EQ(v["battery.packs"], "2");
    EXPECT_EQ(v["ups.firmware"], "2.1");
    EXPECT_EQ(v["device.type"], "ups");
    EXPECT_EQ(v["driver.version"], KORVEL_VERSION);
    EXPECT_EQ(v["battery.pack.a.current"], "-1.25");
    EXPECT_EQ(v["battery.pack.b.runtime"], "1500");
    EXPECT_EQ(v["battery.pack.b.status"], "discharging");
    // The numbers themselves, as the bus and the metrics take them: not their rounded text.
    EXPECT_DOUBLE_EQ(typed.at("battery.pack.a.voltage").Number(), 12.6);
    EXPECT_DOUBLE_EQ(typed.at("battery.pack.a.current").Number(), -1.25);
    EXPECT_DOUBLE_EQ(typed.at("battery.voltage").Number(), 12.5);
    EXPECT_TRUE(typed.at("battery.packs").IsNumber());
    EXPECT_FALSE(typed.at("battery.pack.a.type").IsNumber());
    EXPECT_FALSE(typed.at("ups.firmware").IsNumber()) << "\"2.1\" is a name, not a number";
}

TEST(StatusValues, AbsentPackAndUnreadFirmwareAreLeftOut) {
    ModuleStatus s;
    s.snapshot.dcInput = true;
    s.snapshot.present = {false, true};
    s.snapshot.values[1].capacity = 42;
    std::map<std::string, std::string> v = Texts(s);
    // The absent names are checked before any value is read with [], which would add entries to
    // the map.
    EXPECT_FALSE(v.contains("battery.pack.a.charge"));
    EXPECT_FALSE(v.contains("ups.firmware"));
    EXPECT_FALSE(v.contains("battery.runtime.low")) << "no policy, no value";
    EXPECT_FALSE(v.contains("korvel.poweroff.rule"));
    // The mean is taken over present packs only; counting the absent pack as 0 would give 21.
    EXPECT_EQ(v["battery.charge"], "42");
    EXPECT_EQ(v["battery.packs"], "1");
    // Find looks in the fixed table, not in a status, so a name can be known while it has no value
    // at the moment.
    EXPECT_NE(StatusValues::Find("battery.pack.a.charge"), nullptr) << "still a row of the table";
}

// The options as the module last reported them, only those it has, nothing before a report,
// in NUT's words.
// A run time is a discharging pack's alone: a charging, full or resting pack has none to
// tell, which is no run time of 0.
TEST(StatusValues, RunTimeOnlyWhileAPackDischarges) {
    const struct {
        const char* name;
        bool dcInput;
        std::array<bool, 2> present;
        std::array<bool, 2> charging;
        // Expected texts in seconds. The registers are 40 and 25 min in every case, so an empty
        // text comes from the pack's state and not from a register of 0. When B charges from A,
        // only A's 2400 s count, in the total as well.
        const char* total;  // "" for none
        const char* a;
        const char* b;
    } cases[] = {
        {"charging on DC input", true, {true, true}, {true, true}, "", "", ""},
        {"full on DC input", true, {true, true}, {false, false}, "", "", ""},
        {"both discharging", false, {true, true}, {false, false}, "3900", "2400", "1500"},
        {"B charges from A", false, {true, true}, {false, true}, "2400", "2400", ""},
        {"B absent", false, {true, false}, {false, false}, "2400", "2400", ""},
    };
    for (const auto& c : cases) {
        ModuleStatus s;
        s.answering = true;
        s.snapshot.dcInput = c.dcInput;
        s.snapshot.present = c.present;
        s.snapshot.charging = c.charging;
        s.snapshot.values[0].remainingTime = 40;
        s.snapshot.values[1].remainingTime = 25;
        std::map<std::string, std::string> v = Texts(s);
        // Asks before reading, so that a value left out and one never looked up both come back as
        // an empty text and the map is not changed.
        const auto shown = [&v](const char* name) {
            return v.contains(name) ? v[name] : std::string();
        };
        EXPECT_EQ(shown("battery.runtime"), c.total) << c.name;
        EXPECT_EQ(shown("battery.pack.a.runtime"), c.a) << c.name;
        EXPECT_EQ(shown("battery.pack.b.runtime"), c.b) << c.name;
    }
}

// The monitor's own figures join the table under NUT's names where it has them: a figure
// not known is left out, never a zero.
TEST(StatusValues, TheGaugesFiguresAndNothingOfWhatItDoesNotKnow) {
    ModuleStatus s;
    s.answering = true;
    s.snapshot.dcInput = false;
    s.snapshot.present = {true, true};
    s.snapshot.values[0].remainingTime = 90;
    s.snapshot.values[1].remainingTime = 90;
    s.gauge.packs[0] = {.powerW = -19.8,
                        .fullChargeMah = 2480,
                        .health = 95.4,
                        .cycles = 12.34,
                        .runtimeS = 2710,
                        .foreseenRuntimeS = std::nullopt,
                        .replace = PackFigures::Replace::kNo};
    // Pack B has next to no figures. Its `cycles` is a plain 0 rather than an empty optional, and
    // the table must treat that as not known too.
    s.gauge.packs[1] = {.powerW = -20.6,
                        .fullChargeMah = std::nullopt,
                        .health = std::nullopt,
                        .cycles = 0,
                        .runtimeS = std::nullopt,
                        .foreseenRuntimeS = std::nullopt,
                        .replace = PackFigures::Replace::kNo};
    s.gauge.loadW = 40.4;
    s.gauge.powerW = -40.4;
    s.gauge.runtimeS = 2200;
    s.gauge.runtimeOnePackS = 1100;
    std::map<std::string, std::string> v = Texts(s);
    EXPECT_EQ(v["battery.pack.a.power"], "-19.80");
    EXPECT_EQ(v["battery.pack.a.capacity"], "2.48");
    EXPECT_EQ(v["battery.pack.a.health"], "95");
    EXPECT_EQ(v["battery.pack.a.cycles"], "12.3");
    EXPECT_EQ(v["battery.pack.a.runtime.estimate"], "2710");
    EXPECT_EQ(v["battery.pack.a.runtime"], "5400") << "the pack's own register, beside";
    EXPECT_EQ(v["battery.runtime"], "2200") << "the monitor's, once it has one";
    EXPECT_EQ(v["korvel.runtime.onepack"], "1100");
    EXPECT_EQ(v["ups.realpower"], "40");
    EXPECT_EQ(v["korvel.battery.power"], "-40.4");
    EXPECT_EQ(v["battery.packs.bad"], "0");
    // None of these names has been read from the map before, so `contains` still tells what the
    // table gave. Pack A's advice is missing because its `replace` is kNo.
    for (const char* unknown :
         {"battery.pack.b.capacity", "battery.pack.b.health", "battery.pack.b.cycles",
          "battery.pack.b.runtime.estimate", "battery.pack.a.advice"}) {
        EXPECT_FALSE(v.contains(unknown)) << unknown;
    }
    // The advice names the reason held in `replace`. The number of bad packs is a field of its
    // own, so the test sets both.
    s.gauge.packs[1].replace = PackFigures::Replace::kRunTime;
    s.gauge.packsBad = 1;
    v = Texts(s);
    EXPECT_EQ(v["battery.pack.b.advice"], "replace (runtime)");
    EXPECT_EQ(v["battery.packs.bad"], "1");
    // Without the monitor's run time, the registers stand.
    s.gauge.runtimeS.reset();
    v = Texts(s);
    EXPECT_EQ(v["battery.runtime"], "10800");
}

TEST(UpsVariables, OptionsAreTheModulesReportsOfThoseItHas) {
    using nut::UpsVariables;
    ModuleStatus s;
    EXPECT_EQ(UpsVariables::Value(s, "ups.beeper.status"), std::nullopt) << "no report yet";
    s.options = {true, false, true};  // power, buzzer, LAN
    EXPECT_EQ(UpsVariables::Value(s, "ups.beeper.status"), "disabled");
    // The report says the LAN option is on, but `lanOption` is not set, so there is no value. Both
    // the report and the option's presence are needed.
    EXPECT_EQ(UpsVariables::Value(s, "korvel.lan.status"), std::nullopt) << "a module without it";
    s.lanOption = true;
    s.powerOption = true;
    EXPECT_EQ(UpsVariables::Value(s, "korvel.lan.status"), "enabled");
    EXPECT_EQ(UpsVariables::Value(s, "korvel.poweroption.status"), "enabled");
    // The name is compared without regard to case but as a whole, so a longer name that merely
    // begins with it is refused.
    EXPECT_TRUE(UpsVariables::IsUps("KoRvEl"));
    EXPECT_FALSE(UpsVariables::IsUps("korvel2"));
}

// What the renderers rely on: one row a name; a metric only on a number; a pack's metric
// names its pack, so that the two packs' samples share one family.
TEST(StatusValues, EveryRowIsNamedOnceAndEveryMetricIsANumberOfTheModuleOrOfEachPack) {
    std::set<std::string> names;
    std::map<std::string, int> rowsPerFamily;
    std::map<std::string, bool> ofPacks;
    for (const StatusValues::Row& row : StatusValues::Rows()) {
        // `insert` reports false in `second` when the name was already there, which catches a row
        // entered twice.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        if (row.metric) {
            EXPECT_TRUE(row.number) << row.name;
            ++rowsPerFamily[row.metric->family];
            // A `pack` of 0 or more names the pack a row belongs to; a negative one marks a value
            // of the whole module.
            ofPacks[row.metric->family] = row.pack >= 0;
        }
    }
    // Without this, a table with no metrics at all would pass, since the loop below would have
    // nothing to check.
    EXPECT_FALSE(rowsPerFamily.empty());
    for (const auto& [family, rows] : rowsPerFamily) {
        // A family of pack metrics needs one row for each pack, so that neither pack's sample is
        // missing; a module metric has exactly one.
        EXPECT_EQ(rows, ofPacks[family] ? BatterySnapshot::kPacks : 1) << family;
    }
}

}  // namespace
}  // namespace korvel
