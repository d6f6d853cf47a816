#pragma once

#include <array>

#include "app/pellam_sheet.h"

namespace korvel::test {

// Six bare pages named after their tabs, for tests of the sheet itself.
inline std::array<SheetPage*, CPellamSheet::kTabKinds> PlainPages() {
    std::array<SheetPage*, CPellamSheet::kTabKinds> pages{};
    for (int kind = 0; kind < CPellamSheet::kTabKinds; ++kind) {
        pages[static_cast<std::size_t>(kind)] =
            new SheetPage(kind, CPellamSheet::kTabKindTable[static_cast<std::size_t>(kind)].page);
    }
    return pages;
}

}  // namespace korvel::test
