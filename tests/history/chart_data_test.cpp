/*
 * Checks how minute rows turn into a chart's capacity lines and outages, using one hand-built
 * series with several kinds of gap.
 */
#include "history/chart_data.h"

#include <gtest/gtest.h>

namespace korvel::history {
namespace {

// Without a capacity the pack is marked absent, which is different from a pack at 0 %.
MinuteRow Row(std::time_t minute, std::optional<bool> dc, std::optional<int> a) {
    MinuteRow row{.minute = minute, .dcInput = dc};
    row.packs[0] = {.present = a.has_value(), .capacity = a.value_or(0)};
    return row;
}

TEST(ChartData, LinesBreakAtGapsAndACutStillGoingEndsAtTheLastMinute) {
    const std::vector<MinuteRow> rows{
        Row(0, true, 90),
        Row(60, false, 88),
        Row(120, false, 86),
        Row(180, true, 87),
        Row(240, true, std::nullopt),  // pack away
        Row(300, true, 88),
        Row(480, true, 90),                    // two minutes missing
        Row(540, std::nullopt, std::nullopt),  // module silent, inside a cut
        Row(600, false, 80),
        Row(660, false, 78)};
    const ChartData data = ChartData::From(rows);
    using P = ChartData::Point;
    // The line breaks at the absent pack (240), the missing minutes (360 and 420) and the silent
    // module (540); a lone minute still makes a line.
    EXPECT_EQ(data.packs[0],
              (std::vector<ChartData::Line>{{P{0, 90}, P{60, 88}, P{120, 86}, P{180, 87}},
                                            {P{300, 88}},
                                            {P{480, 90}},
                                            {P{600, 80}, P{660, 78}}}));
    EXPECT_TRUE(data.packs[1].empty());
    // An outage ends at the first minute with input again, 180. The last one has no such minute,
    // so it ends at 660 + 60 = 720 and is flagged as still going.
    EXPECT_EQ(data.outages, (std::vector<ChartData::Outage>{{60, 180, false}, {600, 720, true}}));
}

}  // namespace
}  // namespace korvel::history
