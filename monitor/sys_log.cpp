/*
 * Formats log lines and hands them to a view, a bounded history and the listeners. Two locks are
 * taken in a fixed order, the write lock first and the history lock inside it; reversing that
 * could deadlock.
 */
#include "monitor/sys_log.h"

#include <cstdio>

#include "platform/local_time.h"
#include "platform/utf8_text.h"

namespace korvel {

CSysLog::CSysLog(TimeSource now, std::size_t keptLines)
    : m_now(std::move(now)), m_keptLines(keptLines) {}

namespace {

std::string Timestamp(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%02d/%02d   -  %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // In the hour the clocks go back the time alone names two moments.
    return std::string(text) +
           (LocalTime::Repeats(now) ? " " + LocalTime::OffsetText(local.tm_gmtoff) : "") + "\n";
}

}  // namespace

std::string CSysLog::FormatTimestamp() const {
    return Timestamp(m_now());
}

std::string CSysLog::FormatTimestamp(std::time_t time) {
    return Timestamp(time);
}

void CSysLog::AppendHistory(const std::string& line, int mark) {
    std::lock_guard lock(m_historyMutex);
    m_history.push_back({.line = line, .mark = mark});
    // One line is added per call, so dropping one restores the limit. With a limit of 3, the
    // fourth line pushes out the first and m_earlier becomes 1.
    if (m_history.size() > m_keptLines) {
        m_history.pop_front();
        ++m_earlier;
    }
}

void CSysLog::ClearHistory() {
    std::lock_guard lock(m_historyMutex);
    m_history.clear();
    m_earlier = 0;
}

std::vector<LogEntry> CSysLog::History() const {
    std::lock_guard lock(m_historyMutex);
    return {m_history.begin(), m_history.end()};
}

std::size_t CSysLog::EarlierLines() const {
    std::lock_guard lock(m_historyMutex);
    return m_earlier;
}

void CSysLog::SetView(LogView* view) {
    std::lock_guard lock(m_writeMutex);
    // The view is not owned. Taking the lock waits for a write in progress, so after
    // SetView(nullptr) the old view is no longer called and may be destroyed.
    m_view = view;
}

std::vector<LogEntry> CSysLog::AttachView(LogView* view, std::size_t* earlier) {
    std::lock_guard lock(m_writeMutex);
    m_view = view;
    if (earlier != nullptr) {
        *earlier = EarlierLines();
    }
    return History();
}

std::size_t CSysLog::AddListener(Listener listener) {
    std::lock_guard lock(m_writeMutex);
    m_listeners.push_back(std::move(listener));
    return m_listeners.size() - 1;
}

void CSysLog::RemoveListener(std::size_t number) {
    std::lock_guard lock(m_writeMutex);
    // The slot is emptied, not erased, so the numbers of later listeners stay valid. An unknown
    // number makes at() throw.
    m_listeners.at(number) = nullptr;
}

void CSysLog::WriteLine(const std::string& text, int mark) {
    Write({.kind = EventKind::kNote, .text = text, .mark = mark});
}

void CSysLog::CopyLine(const std::string& line, int mark) {
    std::lock_guard lock(m_writeMutex);
    Show(Utf8Text::Mended(line, kMaxText), mark);
}

void CSysLog::Show(const std::string& line, int mark) {
    if (m_view != nullptr) {
        m_view->AddLine(line, mark);
    }
    AppendHistory(line, mark);
    if (m_view != nullptr) {
        m_view->SelectLastLine();
    }
}

void CSysLog::Write(LogEvent event) {
    // What a line may carry from outside (a hook's error output, a client's address) reaches
    // the bus, the journal, the hooks and the web: valid, and bounded.
    event.text = Utf8Text::Mended(event.text, kMaxText);
    std::lock_guard lock(m_writeMutex);
    // The time is taken under the lock, so stamps follow the order of the lines; a time set by the
    // caller is overwritten.
    event.time = m_now();
    Show("   " + Timestamp(event.time) + "   " + event.text, event.mark);
    for (const Listener& listener : m_listeners) {
        if (!listener) {
            continue;
        }
        listener(event);
    }
}

}  // namespace korvel
