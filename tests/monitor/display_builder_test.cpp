/*
 * Builds display models from hand-made snapshots and checks which parts of a snapshot reach the
 * screen and the alarm inputs. A helper supplies a snapshot with pack A alone and another a layout
 * with both battery pages, and each test changes the few fields it is about. The input is filled
 * by designated initializers, so a flag that a test leaves out keeps its default. Where the
 * wording belongs to DisplayTexts, the expected value is taken from there, so these tests pin the
 * choice of input and not the text itself.
 */
#include "monitor/display_builder.h"

#include <gtest/gtest.h>

#include "monitor/display_texts.h"

namespace korvel {
namespace {

// Presence and chemistry are set separately: pack B is missing by both its flag and the word
// "None". A test that wants no pack at all has to change pack A's chemistry too.
BatterySnapshot PackAOnly() {
    BatterySnapshot s;
    s.present = {true, false};
    s.values[0].chemistry = "LION";
    s.values[1].chemistry = "None";
    s.values[0].capacity = 42;
    s.values[0].firmwareVersion = 0x21;
    s.dcInput = true;
    return s;
}

// The battery bits are added to the default mask, which holds neither battery page, so whatever
// else the default shows stays on.
SheetLayout BothPages() {
    SheetLayout layout;
    layout.tabMask |= TabBit(TabKind::kBatteryA) | TabBit(TabKind::kBatteryB);
    return layout;
}

struct PackCase {
    const char* name;
    bool portOpen;
    bool chemistryA;
    bool noBattery;
};

class DisplayBuilderPacks : public testing::TestWithParam<PackCase> {};

// A closed port shows no battery, whatever the snapshot still holds.
TEST_P(DisplayBuilderPacks, NoBatteryOnlyWithAnOpenPortAndAPack) {
    // Only the chemistry changes for "OpenNoPack"; present[0] stays true. The expected noBattery
    // therefore pins that the chemistry word decides, not the presence flag.
    const PackCase& c = GetParam();
    BatterySnapshot s = PackAOnly();
    if (!c.chemistryA) {
        s.values[0].chemistry = "None";
    }
    const SheetLayout layout = BothPages();
    const DisplayModel model =
        DisplayBuilder::Build({.snapshot = s, .layout = layout, .portOpen = c.portOpen}, {});
    EXPECT_EQ(model.noBattery, c.noBattery);
    EXPECT_EQ(model.alarmInputs.noBattery, c.noBattery) << "the alarm rules see the same";
}

// The names become part of the test names, where gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayBuilderPacks,
                         testing::Values(PackCase{"OpenWithPack", true, true, false},
                                         PackCase{"OpenNoPack", true, false, true},
                                         PackCase{"ClosedWithPack", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayBuilder, CarriesTheReadingsIntoTheAlarmInputs) {
    BatterySnapshot s = PackAOnly();
    s.charging[0] = true;
    // The flag is set on pack B, which is absent, while charging is set on pack A. Different
    // indexes show a swap of the packs, and over45 has to arrive even without a pack.
    s.over45[1] = true;
    const SheetLayout layout;
    const DisplayModel model = DisplayBuilder::Build(
        {.snapshot = s, .layout = layout, .portOpen = true, .answering = true}, {});
    const AlarmInputs& in = model.alarmInputs;
    EXPECT_TRUE(in.answering);
    EXPECT_TRUE(in.reported);
    EXPECT_TRUE(in.dcInput);
    EXPECT_EQ(in.present, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(in.charging, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(in.over45, (std::array<bool, 2>{false, true}));
    EXPECT_EQ(in.capacity[0], 42);
    EXPECT_EQ(in.readings, EventReadings::Of(s, true)) << "an alarm line records what others do";
}

// Readings of a silent module or of a module without packs would be stale or empty words.
TEST(DisplayBuilder, AlarmReadingsAreEmptyUnlessTheModuleAnswersWithAPack) {
    // Again only the chemistry says that the pack is gone. Each of the two cases breaks one
    // condition and keeps the other, so either one alone must empty the readings.
    BatterySnapshot noPack = PackAOnly();
    noPack.values[0].chemistry = "None";
    const SheetLayout layout;
    const struct {
        BatterySnapshot snapshot;
        bool answering;
    } cases[] = {{PackAOnly(), false}, {noPack, true}};
    for (const auto& c : cases) {
        const DisplayModel model = DisplayBuilder::Build(
            {.snapshot = c.snapshot, .layout = layout, .portOpen = true, .answering = c.answering},
            {});
        EXPECT_EQ(model.alarmInputs.readings, EventReadings{}) << c.answering;
    }
}

TEST(DisplayBuilder, ShowsOnlyThePagesOfTheLayoutAndTheFirmwareOnceRead) {
    const BatterySnapshot s = PackAOnly();
    SheetLayout statusOnly;
    // The snapshot already holds firmware 0x21, yet firmwareRead is left out, so the text must
    // stay empty: the flag decides, not the value.
    const DisplayModel bare =
        DisplayBuilder::Build({.snapshot = s, .layout = statusOnly, .portOpen = true}, {});
    EXPECT_FALSE(bare.pageA.has_value());
    EXPECT_FALSE(bare.pageB.has_value());
    EXPECT_EQ(bare.firmware, "") << "no version before pack A's poll read one";

    const SheetLayout both = BothPages();
    const DisplayModel full = DisplayBuilder::Build(
        {.snapshot = s, .layout = both, .portOpen = true, .firmwareRead = true}, {});
    ASSERT_TRUE(full.pageA.has_value());
    ASSERT_TRUE(full.pageB.has_value());
    EXPECT_EQ(full.pageA->capacity, DisplayTexts::BatteryPage(s, 0, false).capacity);
    EXPECT_EQ(full.firmware, DisplayTexts::Firmware(0x21));
}

// Battery B's temperature label turns red only when this poll's reply came intact; the
// flag of each pack reaches its own page.
TEST(DisplayBuilder, EachPageTakesItsOwnPacksTemperatureReply) {
    BatterySnapshot s = PackAOnly();
    s.present[1] = true;
    s.values[1].chemistry = "LION";
    // Both packs are over 45 and pack A's reply is true in both passes, so replyB is all that
    // varies. A page B that took pack A's flag would be built with true in the first pass, where
    // false is expected.
    s.over45 = {true, true};
    const SheetLayout both = BothPages();
    for (const bool replyB : {false, true}) {
        const DisplayModel model = DisplayBuilder::Build(
            {.snapshot = s, .layout = both, .portOpen = true, .temperatureRead = {true, replyB}},
            {});
        EXPECT_EQ(model.pageB->temperature, DisplayTexts::BatteryPage(s, 1, replyB).temperature);
    }
}

TEST(DisplayBuilder, TheStatusPageIsTheIndicatorsGiven) {
    // The whole status model is compared after the build, so the builder has to hand it through
    // unchanged, whatever the snapshot says.
    StatusPageModel status;
    status.totalTime = "Standby";
    status.indicators[1000].picture = 275;
    const BatterySnapshot s = PackAOnly();
    const SheetLayout layout;
    EXPECT_EQ(DisplayBuilder::Build({.snapshot = s, .layout = layout}, status).status, status);
}

}  // namespace
}  // namespace korvel
