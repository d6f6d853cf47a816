#pragma once

#include <functional>
#include <mutex>

#include "monitor/cycle_report.h"

namespace korvel {

// Where the monitor thread publishes each cycle's report and any thread reads the latest.
// The lock is held only to swap a pointer: a reader keeps its report as long as it likes.
class ReportBoard {
public:
    using Listener = std::function<void(const CycleReportPtr&)>;

    // Hears each report as it is published, on the monitor thread, and must return
    // quickly. Set before the monitor starts.
    void SetListener(Listener listener) { m_listener = std::move(listener); }
    // Numbers and dates the report (ModuleStatus's cycle, publishedAt and lastAnswered),
    // makes it the latest and tells the listener.
    CycleReportPtr Publish(CycleReport report);
    // Never null: an empty report until the first cycle's.
    CycleReportPtr Latest() const;

private:
    mutable std::mutex m_mutex;
    CycleReportPtr m_latest = std::make_shared<const CycleReport>();
    Listener m_listener;
};

}  // namespace korvel
