#include "monitor/sheet_layout.h"

#include <algorithm>

#include "link/command_set.h"

namespace korvel {
namespace {

// The sheet with the tabs of `tabMask`: the battery pages and the STATUS page's pack blocks
// go with their tabs, the SETTING page's option groups with the module's type (0 none, 1 LAN
// and power option, other LAN only).
SheetLayout LayoutForTabs(int tabMask, std::uint8_t moduleType) {
    SheetLayout layout;
    layout.moduleType = moduleType;
    layout.tabMask = tabMask;
    for (int pack = 0; pack < 2; ++pack) {
        const int bit = TabBit(pack == 0 ? TabKind::kBatteryA : TabKind::kBatteryB);
        layout.pageMask |= tabMask & bit;
        layout.showBatteryGroup[static_cast<std::size_t>(pack)] = (tabMask & bit) != 0;
    }
    for (int kind = 0; kind < kTabKinds; ++kind) {
        if (layout.Shows(static_cast<TabKind>(kind))) {
            layout.pages.emplace_back(kTabPageNames[static_cast<std::size_t>(kind)]);
        }
    }
    layout.showLanOption = moduleType != 0;
    layout.showPowerOption = moduleType == 1;
    return layout;
}

}  // namespace

SheetLayout LayoutForModule(std::uint16_t alarm, std::uint8_t moduleType) {
    int tabMask = SheetLayout{}.tabMask;
    for (int pack = 0; pack < 2; ++pack) {
        if (((alarm >> kPresentBits[static_cast<std::size_t>(pack)]) & 1U) != 0) {
            tabMask |= TabBit(pack == 0 ? TabKind::kBatteryA : TabKind::kBatteryB);
        }
    }
    if (moduleType != 0) {
        tabMask |= TabBit(TabKind::kLan);
    }
    return LayoutForTabs(tabMask, moduleType);
}

SheetLayout LayoutForPages(const std::vector<std::string>& pages, std::uint8_t moduleType) {
    int tabMask = 0;
    for (int kind = 0; kind < kTabKinds; ++kind) {
        const std::string name = kTabPageNames[static_cast<std::size_t>(kind)];
        if (std::find(pages.begin(), pages.end(), name) != pages.end()) {
            tabMask |= TabBit(static_cast<TabKind>(kind));
        }
    }
    return LayoutForTabs(tabMask, moduleType);
}

}  // namespace korvel
