#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>

#include "history/clock_step_detector.h"
#include "history/history_writer.h"
#include "history/minute_aggregator.h"
#include "monitor/log_event.h"
#include "monitor/module_status.h"

namespace korvel::history {

// What the monitor hands to the history: each cycle's published status, folded into one
// row a minute, and every line of the log. Both calls only queue for the writer. Each
// reading of the wall clock is held against the boot clock: a step of the wall clock ends
// the minute begun and begins a new era, so nothing written after it can be taken for what
// was written before.
class HistoryRecorder {
public:
    using TimeSource = std::function<std::time_t()>;
    using BootSource = std::function<std::chrono::nanoseconds()>;

    HistoryRecorder(HistoryWriter& writer, TimeSource now, BootSource boot);
    // Writes the minute begun, so a power-off keeps its last readings.
    ~HistoryRecorder();

    // Hands the minute begun to the writer now (the power-off follows).
    void FinishMinute();

    // The monitor thread, once a cycle.
    void OnStatus(const ModuleStatus& status);
    // The log's listener.
    void OnEvent(const LogEvent& event);

private:
    // Under the lock.
    void FinishMinuteLocked();
    void Observe(std::time_t wall);

    HistoryWriter& m_writer;
    TimeSource m_now;
    BootSource m_boot;
    std::mutex m_mutex;
    MinuteAggregator m_minutes;
    ClockStepDetector m_steps;
    int m_era = 0;
};

}  // namespace korvel::history
