#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// The sheet's tabs by kind, in their order; a tab or page mask has bit (1 << kind).
enum class TabKind {
    kStatus = 0,
    kBatteryA = 1,
    kBatteryB = 2,
    kLan = 3,
    kSetting = 4,
    kAbout = 5
};
inline constexpr int kTabKinds = 6;
inline constexpr std::array<const char*, kTabKinds> kTabPageNames{"STATUS", "BAT. A",  "BAT. B",
                                                                  "LAN",    "SETTING", "ABOUT"};

constexpr int TabBit(TabKind kind) {
    return 1 << static_cast<int>(kind);
}

constexpr const char* TabPageName(TabKind kind) {
    return kTabPageNames[static_cast<std::size_t>(kind)];
}

// The sheet as the module shapes it at identification.
struct SheetLayout {
    // Page mask: the battery pages shown (TabBit of kBatteryA and kBatteryB); tab mask:
    // every tab shown.
    int pageMask = 0;
    int tabMask = TabBit(TabKind::kStatus) | TabBit(TabKind::kSetting) | TabBit(TabKind::kAbout);
    std::uint8_t moduleType = 1;
    std::array<bool, 2> showBatteryGroup{};  // the STATUS page's pack blocks
    std::vector<std::string> pages;          // tab order after the rebuild
    bool showLanOption = true;               // SETTING page groups
    bool showPowerOption = true;

    bool Shows(TabKind kind) const { return (tabMask & TabBit(kind)) != 0; }

    friend bool operator==(const SheetLayout&, const SheetLayout&) = default;
};

// Identification: the sheet for a module whose alarm word reports the packs present and
// whose type (0 none, 1 LAN and power option, other LAN only) gives the LAN page and the
// SETTING page's option groups. STATUS, SETTING and ABOUT are always there.
SheetLayout LayoutForModule(std::uint16_t alarm, std::uint8_t moduleType);
// The same sheet from what identification showed: its pages' names, in tab order, and the
// module's type (how a viewer of the monitor rebuilds it).
SheetLayout LayoutForPages(const std::vector<std::string>& pages, std::uint8_t moduleType);

}  // namespace korvel
