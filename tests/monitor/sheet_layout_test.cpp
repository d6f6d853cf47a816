// Identification as a pure function: the sheet from the alarm word and the module type.

#include "monitor/sheet_layout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace korvel {
namespace {

// The alarm word's bits for a present pack, 0x2000 for A and 0x1000 for B.
constexpr std::uint16_t kPackA = 1U << 13;
constexpr std::uint16_t kPackB = 1U << 12;

// The alarm word and the type are the input; the remaining fields are the sheet expected from
// them.
struct IdentificationCase {
    const char* name;
    std::uint16_t alarm;
    std::uint8_t type;
    int tabMask;
    std::vector<std::string> pages;
    bool lanOption;
    bool powerOption;
};
void PrintTo(const IdentificationCase& c, std::ostream* os) {
    *os << c.name;
}

class Identification : public testing::TestWithParam<IdentificationCase> {};

TEST_P(Identification, ShapesTheSheetToTheModule) {
    const IdentificationCase& c = GetParam();
    const SheetLayout layout = LayoutForModule(c.alarm, c.type);
    EXPECT_EQ(layout.tabMask, c.tabMask);
    // The page mask is the tab mask cut down to the two battery tabs; the other tabs never appear
    // in it.
    EXPECT_EQ(layout.pageMask,
              c.tabMask & (TabBit(TabKind::kBatteryA) | TabBit(TabKind::kBatteryB)));
    EXPECT_EQ(layout.pages, c.pages);
    EXPECT_EQ(layout.showBatteryGroup[0], (c.alarm & kPackA) != 0);
    EXPECT_EQ(layout.showBatteryGroup[1], (c.alarm & kPackB) != 0);
    EXPECT_EQ(layout.showLanOption, c.lanOption);
    EXPECT_EQ(layout.showPowerOption, c.powerOption);
    EXPECT_EQ(layout.moduleType, c.type);
    // A viewer rebuilds the same sheet from the pages' names the monitor publishes.
    EXPECT_EQ(LayoutForPages(layout.pages, c.type), layout);
}

// The mask has one bit per page, lowest first in the order of the full list. 0x35 lacks 0x02 and
// 0x08, so BAT. A and LAN are missing. The LAN page and option come with each type here but 0, the
// power option with type 1 alone, and 7 is treated like 2. 0xCFFF sets every bit except the two
// for the packs, so it must yield no battery page.
INSTANTIATE_TEST_SUITE_P(
    Modules, Identification,
    testing::Values(
        IdentificationCase{"full_module",
                           kPackA | kPackB | 0x0F03,
                           1,
                           0x3F,
                           {"STATUS", "BAT. A", "BAT. B", "LAN", "SETTING", "ABOUT"},
                           true,
                           true},
        IdentificationCase{"pack_b_only_type_0",
                           kPackB,
                           0,
                           0x35,
                           {"STATUS", "BAT. B", "SETTING", "ABOUT"},
                           false,
                           false},
        IdentificationCase{"lan_only_type_2",
                           kPackA,
                           2,
                           0x3B,
                           {"STATUS", "BAT. A", "LAN", "SETTING", "ABOUT"},
                           true,
                           false},
        IdentificationCase{
            "no_pack_type_0", 0x0100, 0, 0x31, {"STATUS", "SETTING", "ABOUT"}, false, false},
        IdentificationCase{"other_bits_are_no_packs",
                           0xCFFF,
                           7,
                           0x39,
                           {"STATUS", "LAN", "SETTING", "ABOUT"},
                           true,
                           false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel
