#include "monitor/sheet_layout.h"

#include <algorithm>

#include "link/command_set.h"

namespace korvel {

SheetLayout LayoutForModule(std::uint16_t alarm, std::uint8_t moduleType) {
    SheetLayout layout;
    layout.moduleType = moduleType;
    for (int pack = 0; pack < 2; ++pack) {
        if (((alarm >> kPresentBits[static_cast<std::size_t>(pack)]) & 1U) != 0) {
            const int bit = TabBit(pack == 0 ? TabKind::kBatteryA : TabKind::kBatteryB);
            layout.pageMask |= bit;
            layout.tabMask |= bit;
            layout.showBatteryGroup[static_cast<std::size_t>(pack)] = true;
        }
    }
    if (moduleType != 0) {
        layout.tabMask |= TabBit(TabKind::kLan);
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

SheetLayout LayoutForPages(const std::vector<std::string>& pages, std::uint8_t moduleType) {
    SheetLayout layout;
    layout.moduleType = moduleType;
    for (int kind = 0; kind < kTabKinds; ++kind) {
        const std::string name = kTabPageNames[static_cast<std::size_t>(kind)];
        if (std::find(pages.begin(), pages.end(), name) != pages.end()) {
            layout.tabMask |= TabBit(static_cast<TabKind>(kind));
        }
    }
    for (int pack = 0; pack < 2; ++pack) {
        const int bit = TabBit(pack == 0 ? TabKind::kBatteryA : TabKind::kBatteryB);
        layout.pageMask |= layout.tabMask & bit;
        layout.showBatteryGroup[static_cast<std::size_t>(pack)] = (layout.tabMask & bit) != 0;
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

}  // namespace korvel
