/*
 * Folds status cycles into minute rows and turns log events into stored ones, stamping both with
 * the current clock era before queueing them. One mutex covers the half-built minute, the step
 * detector and the era.
 */
#include "history/history_recorder.h"

namespace korvel::history {

HistoryRecorder::HistoryRecorder(HistoryWriter& writer, TimeSource now, BootSource boot)
    : m_writer(writer), m_now(std::move(now)), m_boot(std::move(boot)) {}

HistoryRecorder::~HistoryRecorder() {
    FinishMinute();
}

void HistoryRecorder::FinishMinute() {
    std::lock_guard lock(m_mutex);
    FinishMinuteLocked();
}

void HistoryRecorder::FinishMinuteLocked() {
    if (auto row = m_minutes.Flush()) {
        row->era = m_era;
        m_writer.Add(std::move(*row));
    }
}

void HistoryRecorder::Observe(std::time_t wall) {
    if (const auto shift = m_steps.Observe(wall, m_boot())) {
        // The order matters: the old minute is closed while m_era is still its own, and the step
        // then carries the new era. After a first step, that minute has era 0 and the ClockStep
        // era 1.
        FinishMinuteLocked();
        ++m_era;
        m_writer.Add(ClockStep{.era = m_era, .time = wall, .shift = *shift});
    }
}

void HistoryRecorder::OnStatus(const ModuleStatus& status) {
    std::lock_guard lock(m_mutex);
    const std::time_t now = m_now();
    // Comes before the reading is added, so a step cannot mix readings from two eras in one
    // minute.
    Observe(now);
    if (auto row = m_minutes.Add(now, status.snapshot, status.answering, status.gauge)) {
        row->era = m_era;
        m_writer.Add(std::move(*row));
    }
}

void HistoryRecorder::OnEvent(const LogEvent& event) {
    std::lock_guard lock(m_mutex);
    Observe(event.time);
    m_writer.Add(StoredEvent{.time = event.time,
                             .kind = std::string(EventNameOf(event.kind)),
                             .pack = event.PackName(),
                             .mark = event.mark,
                             .text = event.text,
                             .era = m_era});
}

}  // namespace korvel::history
