/*
 * Walks the minutes once, in the order given, growing lines for each pack and holding at most one
 * open cut until DC input returns or the rows end.
 */
#include "history/chart_data.h"

#include <optional>

namespace korvel::history {

ChartData ChartData::From(const std::vector<MinuteRow>& rows) {
    ChartData data;
    std::array<std::time_t, 2> lastMinute{-1, -1};
    std::optional<std::time_t> cutSince;
    std::time_t previous = 0;
    for (const MinuteRow& row : rows) {
        for (int i = 0; i < 2; ++i) {
            const PackMinute& p = row.packs[i];
            if (!row.dcInput || !p.present) {
                continue;
            }
            // A minute missing (the monitor was not running) breaks the line too.
            if (lastMinute[i] != row.minute - 60) {
                // Starting at -1 makes a pack's first point open a line too, so back() has one to
                // append to. Rows at 60, 120 and 240 give two lines.
                data.packs[i].emplace_back();
            }
            data.packs[i].back().push_back({row.minute, p.capacity});
            lastMinute[i] = row.minute;
        }
        // An unknown input is neither off nor on, so an open cut runs on through it.
        const bool off = row.dcInput == false;
        if (off && !cutSince) {
            cutSince = row.minute;
        } else if (!off && row.dcInput && cutSince) {
            data.outages.push_back({*cutSince, row.minute, false});
            cutSince.reset();
        }
        previous = row.minute;
    }
    if (cutSince) {
        data.outages.push_back({*cutSince, previous + 60, true});
    }
    return data;
}

}  // namespace korvel::history
