#pragma once

#include <array>

#include "link/battery_snapshot.h"
#include "monitor/display_model.h"
#include "monitor/sheet_layout.h"

namespace korvel {

// What a cycle's display shows, from that cycle's readings alone: the alarm inputs, the
// firmware, the battery pages the layout has and the STATUS page's indicators as the
// controller's indicator state left them. Pure, so a test states a reading and reads
// the display.
class DisplayBuilder {
public:
    struct Readings {
        const BatterySnapshot& snapshot;
        const SheetLayout& layout;
        bool portOpen = false;
        // Identified, with a pack alive: a pack stays alive through a few missed replies,
        // so one lost cycle is no silence.
        bool answering = false;
        // Pack A's poll has read a version since the start: until then there is none.
        bool firmwareRead = false;
        // This poll's temperature reply of each pack arrived intact.
        std::array<bool, BatterySnapshot::kPacks> temperatureRead{};
    };

    static DisplayModel Build(const Readings& in, StatusPageModel status);

private:
    static AlarmInputs AlarmInputsOf(const BatterySnapshot& s);
};

}  // namespace korvel
