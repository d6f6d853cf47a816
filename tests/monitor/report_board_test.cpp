/*
 * Checks how a report board numbers the reports published to it and hands them out. Publish
 * returns the stored report, Latest gives the newest one, and a listener receives each as it is
 * published. A report once handed out must stay as it was.
 */
#include "monitor/report_board.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

// The display text follows `answering`, so a report mixing the status of one cycle with the
// display of another would show.
CycleReport Report(bool answering, int capacity = 0) {
    CycleReport report;
    report.status.answering = answering;
    report.status.snapshot.values[0].capacity = capacity;
    report.display.status.totalTime = answering ? "Standby" : "No Battery Connected";
    return report;
}

TEST(ReportBoard, BeforeTheFirstCycleTheLatestIsAnEmptyReport) {
    const ReportBoard board;
    const CycleReportPtr latest = board.Latest();
    // Readers may call Latest before anything is published and use the result without a null
    // check; cycle 0 marks that empty report.
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->status.cycle, 0u);
    EXPECT_FALSE(latest->status.answering);
}

TEST(ReportBoard, NumbersReportsAndKeepsTheLastAnsweringTimeThroughASilence) {
    ReportBoard board;
    const CycleReportPtr first = board.Publish(Report(true));
    EXPECT_EQ(first->status.cycle, 1u);
    EXPECT_NE(first->status.lastAnswered, 0);
    EXPECT_EQ(first->status.lastAnswered, first->status.publishedAt);

    const CycleReportPtr silent = board.Publish(Report(false));
    EXPECT_EQ(silent->status.cycle, 2u);
    EXPECT_EQ(silent->status.lastAnswered, first->status.lastAnswered);
    EXPECT_EQ(board.Latest(), silent);
}

// A reader that holds a report keeps the status and display of one cycle, whatever is
// published after; the listener hears the very report that became the latest.
TEST(ReportBoard, AReportHeldIsNeverChangedByLaterCycles) {
    ReportBoard board;
    std::vector<CycleReportPtr> heard;
    board.SetListener([&](const CycleReportPtr& report) { heard.push_back(report); });
    board.Publish(Report(true, 80));
    const CycleReportPtr held = board.Latest();
    board.Publish(Report(false, 0));

    EXPECT_EQ(held->status.snapshot.values[0].capacity, 80);
    EXPECT_EQ(held->display.status.totalTime, "Standby");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], held);
    EXPECT_EQ(heard[1], board.Latest());
}

}  // namespace
}  // namespace korvel
