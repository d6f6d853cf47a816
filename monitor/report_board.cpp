/*
 * Numbers, dates and swaps in each report under one lock, so cycle numbers rise by one without
 * gaps.
 */
#include "monitor/report_board.h"

#include <ctime>
#include <utility>

namespace korvel {

CycleReportPtr ReportBoard::Publish(CycleReport report) {
    ModuleStatus& status = report.status;
    CycleReportPtr published;
    {
        std::lock_guard lock(m_mutex);
        const ModuleStatus& last = m_latest->status;
        status.cycle = last.cycle + 1;
        status.publishedAt = std::time(nullptr);
        // Answered at 100 and silent at 105, the module still shows 100.
        status.lastAnswered = status.answering ? status.publishedAt : last.lastAnswered;
        published = std::make_shared<const CycleReport>(std::move(report));
        m_latest = published;
    }
    // Called with the lock released, so a listener can call Latest() without deadlock.
    if (m_listener) {
        m_listener(published);
    }
    return published;
}

CycleReportPtr ReportBoard::Latest() const {
    std::lock_guard lock(m_mutex);
    return m_latest;
}

}  // namespace korvel
