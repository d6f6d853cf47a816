#pragma once

#include <ctime>
#include <functional>
#include <mutex>

#include "history/history_writer.h"
#include "history/minute_aggregator.h"
#include "monitor/log_event.h"
#include "monitor/module_status.h"

namespace korvel::history {

// What the monitor hands to the history: each cycle's published status, folded into one
// row a minute, and every line of the log. Both calls only queue for the writer.
class HistoryRecorder {
public:
    using TimeSource = std::function<std::time_t()>;

    HistoryRecorder(HistoryWriter& writer, TimeSource now);
    // Writes the minute begun, so a power-off keeps its last readings.
    ~HistoryRecorder();

    // Hands the minute begun to the writer now (the power-off follows).
    void FinishMinute();

    // The monitor thread, once a cycle.
    void OnStatus(const ModuleStatus& status);
    // The log's listener.
    void OnEvent(const LogEvent& event);

private:
    HistoryWriter& m_writer;
    TimeSource m_now;
    std::mutex m_mutex;
    MinuteAggregator m_minutes;
};

}  // namespace korvel::history
