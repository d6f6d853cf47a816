#pragma once

#include <array>

#include "app/pellam_sheet.h"

namespace korvel::test {

// Six bare pages named after their tabs, for tests of the sheet itself.
inline std::array<SheetPage*, kTabKinds> PlainPages() {
    std::array<SheetPage*, kTabKinds> pages{};
    for (int kind = 0; kind < kTabKinds; ++kind) {
        pages[static_cast<std::size_t>(kind)] =
            new SheetPage(kind, kTabPageNames[static_cast<std::size_t>(kind)]);
    }
    return pages;
}

}  // namespace korvel::test
