#include "history/history_recorder.h"

namespace korvel::history {

HistoryRecorder::HistoryRecorder(HistoryWriter& writer, TimeSource now)
    : m_writer(writer), m_now(std::move(now)) {}

HistoryRecorder::~HistoryRecorder() {
    FinishMinute();
}

void HistoryRecorder::FinishMinute() {
    std::lock_guard lock(m_mutex);
    if (auto row = m_minutes.Flush()) {
        m_writer.Add(std::move(*row));
    }
}

void HistoryRecorder::OnStatus(const ModuleStatus& status) {
    std::lock_guard lock(m_mutex);
    if (auto row = m_minutes.Add(m_now(), status.snapshot, status.answering)) {
        m_writer.Add(std::move(*row));
    }
}

void HistoryRecorder::OnEvent(const LogEvent& event) {
    m_writer.Add(StoredEvent{.time = event.time,
                             .kind = std::string(EventNameOf(event.kind)),
                             .pack = event.PackName(),
                             .mark = event.mark,
                             .text = event.text});
}

}  // namespace korvel::history
